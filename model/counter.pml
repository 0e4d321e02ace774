/* The serial-number counter's draw (PRM_GetNewBinNum) against a process
 * that replaces the counter file, and against a fork of the drawers'
 * process.
 *
 * Asserted:
 *   - no number is handed out twice (handed[] records each one);
 *   - no lock outlives its holder: once a drawer has closed its descriptor,
 *     no descriptor anywhere (a forked child's included) still refers to its
 *     open file description while that description holds the file's lock;
 *   - and, since the search checks end states, no process waits for ever.
 *
 * Configured by macros (spin -a -D...):
 *   OLD_ORDER    the draw as it was: unlist, close (outside the gate), then
 *                check the path against the inode number noted at the lock.
 *                Without it, the draw checks the path while it holds the lock
 *                and unlists and closes under one hold of the gate.
 *   SAFE, SAFE_SYMLINK, NOLOCK, BACKUP, LATE_RENAME
 *                the replacer (one of them, or none).
 *   FORK         a thread of the drawers' process forks once, at any moment
 *                no one holds the gate.
 *   DRAWERS, DRAWS, REPL, TRIES, INOS
 *                drawer threads, draws each, replacements, opens a draw (or a
 *                replacement) makes before it gives up, inode numbers (2-3).
 *
 * What stands for what:
 *   - A file object is named by its inode number: f_*[i] describe the file
 *     that has number i now.  Number i is free when no name and no open
 *     description refers to it, and a new file may take any free number:
 *     every choice is explored, so whichever the file system makes (ext4
 *     hands a freed number out again at once) is covered.  A draw that has
 *     its file open can never see the number reused; one that has closed it
 *     holds a bare number, which is all that stat compares.
 *   - Open file descriptions: one per drawer and one for the replacer (each
 *     has at most one open at a time), with the number of descriptors that
 *     refer to it in any process.  The whole-file lock (flock) belongs to a
 *     description and ends when its last descriptor is closed.  The draw's
 *     clear leaves that release to the close, so the model has no clear.
 *   - The drawers' process has a descriptor table indexed by number, the
 *     lowest free number taken first, as open does; the private list is a
 *     set of those numbers.  The replacer is a process of its own, whose
 *     descriptor no fork copies.
 *   - The gate: a draw holds it shared around one system call and the
 *     change of the private list that goes with it; only a fork takes it
 *     exclusively.  A hold is therefore one atomic step, which no fork can
 *     enter; other threads' steps in between would touch nothing it reads.
 *   - A fork copies every open descriptor of the drawers' process into the
 *     child, whose handler at once closes those on the private list.  Fork
 *     and handler are one step: the child closes them before it does
 *     anything else, and nothing in it waits.  What the child does not
 *     close, it keeps as long as it lives: here, for ever.
 *   - The counter: a value below VALS, stored as v+1 mod VALS.  No write
 *     may wrap (asserted), so an equal number is a number handed out twice.
 *   - The printf lines only narrate a trail (spin -t); they sit inside
 *     atomic steps and add no states.
 */

#ifndef DRAWERS
#define DRAWERS 2
#endif
#ifndef DRAWS
#define DRAWS 2
#endif
#ifndef REPL
#define REPL 2
#endif
#ifndef TRIES
#define TRIES 3
#endif
#ifndef INOS
#ifdef SAFE_SYMLINK
#define INOS 2     /* the two files, never replaced */
#else
#define INOS 3
#endif
#endif
/* Each try of each draw writes once: at most DRAWERS * DRAWS * TRIES
 * writes, 12 by default. */
#define VALS 16

#if defined(SAFE) + defined(SAFE_SYMLINK) + defined(NOLOCK) + defined(BACKUP) + defined(LATE_RENAME) > 1
#error "one replacer at most"
#endif
#if defined(SAFE) || defined(SAFE_SYMLINK) || defined(NOLOCK) || defined(BACKUP) || defined(LATE_RENAME)
#define REPLACER 1
#endif
#if INOS < 2 || INOS > 3
#error "INOS is 2 or 3"
#endif

/* The files, indexed by inode number. */
byte f_links[INOS];   /* names (directory entries) */
byte f_opens[INOS];   /* open descriptions */
byte f_val[INOS];     /* the counter it holds */
byte f_lock[INOS];    /* the description holding its lock, plus one; 0: none */

/* Names.  Without SAFE_SYMLINK the counter's path is name[0], a plain
 * file, and lnk is 0.  With it, name[1] and name[2] are the two files' own
 * names and the path is a symlink to name[lnk].  Either way the path
 * resolves to name[lnk]. */
byte name[3];
byte lnk;
#define PATH_FILE name[lnk]

/* Open file descriptions: drawer d's is d, the replacer's RD. */
#define RD DRAWERS
byte d_refs[DRAWERS + 1];   /* descriptors referring to it, all processes */
byte d_file[DRAWERS + 1];

/* The drawers' process: descriptor number -> description plus one (0:
 * closed), and the private list. */
byte pfd[DRAWERS];
bool listed[DRAWERS];

bool handed[VALS];    /* the numbers handed out */

#define FREE_NUMBER(i) (f_links[i] == 0 && f_opens[i] == 0)

/* A file whose last name and last open description have gone: its number
 * is free, and what it held is forgotten. */
inline forget_if_unused(x) {
  if
  :: FREE_NUMBER(x) ->
     assert(f_lock[x] == 0);
     f_val[x] = 0;
     printf("  file %d is gone; inode number %d is free\n", x, x)
  :: else
  fi
}

inline open_desc(d, f) {
  assert(d_refs[d] == 0);
  d_refs[d] = 1;
  d_file[d] = f;
  f_opens[f]++
}

/* One descriptor of description d closed, in whatever process: the last
 * one ends the description, and its lock with it. */
inline drop_ref(d) {
  d_refs[d]--;
  if
  :: d_refs[d] == 0 ->
     if
     :: f_lock[d_file[d]] == d + 1 -> f_lock[d_file[d]] = 0
     :: else
     fi;
     f_opens[d_file[d]]--;
     forget_if_unused(d_file[d]);
     d_file[d] = 0
  :: else
  fi
}

/* Waits until no description holds f's lock. */
inline take_lock(d, f) {
  atomic {
    f_lock[f] == 0 ->
    f_lock[f] = d + 1;
    if
    :: d == RD -> printf("replacer locks file %d\n", f)
    :: else -> printf("drawer %d locks file %d\n", d, f)
    fi
  }
}

proctype drawer(byte me) {
  byte n, tries, f, fd, v;
  bool ok;

  do
  :: n == DRAWS -> break
  :: n < DRAWS ->
     do
     :: true ->
        /* Under the gate: the path's file f now, a description of our own
         * at the lowest free descriptor number, put on the private list
         * before the gate is let go.  f is also the inode number fstat
         * notes for the check. */
        atomic {
          f = PATH_FILE;
          open_desc(me, f);
          fd = 0;
          do
          :: fd < DRAWERS && pfd[fd] != 0 -> fd++
          :: else -> break
          od;
          pfd[fd] = me + 1;
          listed[fd] = true;
          printf("drawer %d opens the path: file %d, descriptor %d, listed\n", me, f, fd)
        };
        take_lock(me, f);
#ifdef OLD_ORDER
        atomic {
          v = f_val[f];
          assert(v + 1 < VALS);
          f_val[f] = (v + 1) % VALS;
          printf("drawer %d reads %d from file %d and stores %d\n", me, v, f, f_val[f])
        };
        atomic {   /* unlisted outside the gate ... */
          listed[fd] = false;
          printf("drawer %d unlists descriptor %d\n", me, fd)
        };
        atomic {   /* ... and closed after */
          pfd[fd] = 0;
          printf("drawer %d closes descriptor %d\n", me, fd);
          drop_ref(me);
          assert(f_lock[f] != me + 1)   /* the lock ended with the close */
        };
        /* Then the check: does the path name a file with the inode number
         * noted at the lock? */
        atomic {
          ok = (PATH_FILE == f);
          printf("drawer %d: the path has inode number %d, noted %d\n", me, PATH_FILE, f)
        };
#else
        /* The check, while the lock is held: does the path still name f? */
        atomic {
          ok = (PATH_FILE == f);
          printf("drawer %d: the path has inode number %d, locked %d\n", me, PATH_FILE, f)
        };
        if
        :: ok ->
           atomic {
             v = f_val[f];
             assert(v + 1 < VALS);
             f_val[f] = (v + 1) % VALS;
             printf("drawer %d reads %d from file %d and stores %d\n", me, v, f, f_val[f])
           }
        :: else
        fi;
        atomic {   /* unlist and close, one hold of the gate */
          listed[fd] = false;
          pfd[fd] = 0;
          printf("drawer %d unlists and closes descriptor %d\n", me, fd);
          drop_ref(me);
          assert(f_lock[f] != me + 1)   /* the lock ended with the close */
        };
#endif
        tries++;
        if
        :: ok ->
           atomic {
             printf("drawer %d hands out %d\n", me, v);
             assert(!handed[v]);
             handed[v] = true
           };
           break
        :: !ok && tries == TRIES -> break   /* gives up: no number */
        :: else
        fi;
        f = 0; fd = 0; v = 0
     od;
     f = 0; fd = 0; v = 0; ok = false; tries = 0;
     n++
  od
}

#ifdef REPLACER

/* A new file holding val under a temporary name, with any free number
 * (waits for one). */
inline create(g, val) {
  atomic {
    if
    :: FREE_NUMBER(0) -> g = 0
    :: FREE_NUMBER(1) -> g = 1
#if INOS > 2
    :: FREE_NUMBER(2) -> g = 2
#endif
    fi;
    f_links[g] = 1;
    f_val[g] = val;
    printf("replacer creates file %d holding %d\n", g, val)
  }
}

/* rename(temporary name, path): g takes the path's name, and the file
 * the path named loses that link. */
inline rename_over(g) {
  atomic {
    old = name[0];
    name[0] = g;
    f_links[old]--;
    printf("replacer renames file %d over the path (file %d)\n", g, old);
    forget_if_unused(old);
    old = 0
  }
}

#ifdef BACKUP
#define PASSES (REPL + 1)   /* the first pass takes the copy */
#else
#define PASSES REPL
#endif

proctype replacer() {
  byte pass, tries, f, g, v, old, kept;
  bool ok;

  do
  :: pass == PASSES -> break
  :: pass < PASSES ->
#ifdef NOLOCK
     atomic {   /* read without the lock */
       v = f_val[PATH_FILE];
       printf("replacer reads %d from file %d, not locked\n", v, PATH_FILE)
     };
     create(g, v);
     rename_over(g);
#else
     do
     :: true ->
        atomic {
          f = PATH_FILE;
          open_desc(RD, f);
          printf("replacer opens the path: file %d\n", f)
        };
        take_lock(RD, f);
        ok = (PATH_FILE == f);   /* the path still names f */
        if
        :: ok ->
           atomic { v = f_val[f]; printf("replacer reads %d from file %d\n", v, f) };
#if defined(SAFE)
           create(g, v);
           rename_over(g);   /* f still locked */
#elif defined(SAFE_SYMLINK)
           atomic {   /* into the other file ... */
             f_val[name[3 - lnk]] = v;
             printf("replacer copies %d into file %d\n", v, name[3 - lnk])
           };
           atomic {   /* ... and the link flipped to it */
             lnk = 3 - lnk;
             printf("replacer points the link at file %d\n", PATH_FILE)
           };
#elif defined(BACKUP)
           if
           :: pass == 0 -> kept = v   /* the copy */
           :: else -> create(g, kept); rename_over(g)   /* put back */
           fi;
#elif defined(LATE_RENAME)
           create(g, v);
#endif
           skip
        :: else
        fi;
        atomic { printf("replacer closes file %d\n", f); drop_ref(RD) };
#ifdef LATE_RENAME
        if
        :: ok -> rename_over(g)   /* after f's lock has ended */
        :: else
        fi;
#endif
        tries++;
        if
        :: ok || tries == TRIES -> break
        :: else
        fi;
        f = 0
     od;
#endif
     f = 0; g = 0; v = 0; ok = false; tries = 0;
     pass++
  od
}
#endif

#ifdef FORK
/* A fork, at any moment no one holds the gate: the child gets a copy of
 * every open descriptor; its handler closes the listed ones (the copy's
 * close leaves the parent's reference, so nothing changes), and it keeps
 * the rest for ever. */
proctype forker() {
  byte k;
  atomic {
    printf("fork\n");
    do
    :: k < DRAWERS ->
       if
       :: listed[k] -> assert(pfd[k] != 0)   /* a listed number is open */
       :: !listed[k] && pfd[k] != 0 ->
          d_refs[pfd[k] - 1]++;
          printf("  the child keeps descriptor %d (drawer %d's)\n", k, pfd[k] - 1)
       :: else
       fi;
       k++
    :: else -> break
    od;
    k = 0
  }
}
#endif

init {
  byte i;
  atomic {
#ifdef SAFE_SYMLINK
    /* Files 0 and 1 under names of their own, the link at file 0. */
    f_links[0] = 1;
    f_links[1] = 1;
    name[1] = 0;
    name[2] = 1;
    lnk = 1;
#else
    f_links[0] = 1;   /* the path names file 0, holding 0 */
#endif
    do
    :: i < DRAWERS -> run drawer(i); i++
    :: else -> break
    od;
#ifdef REPLACER
    run replacer();
#endif
#ifdef FORK
    run forker();
#endif
    i = 0
  }
}
