# Makes the section 3 manual pages from the comments of velmar_io.h.
#
#   awk -f man3.awk -v out=DIR -v index_file=FILE -v version=V -v date=D velmar_io.h
#
# The header is read as its developers write it: a section line
#   /* ---- Title [page(3)] ---- */
# puts what follows on that page (sections of one page follow each other on
# it); a comment followed by a blank line is a paragraph of the section; a
# comment followed by declarations (PRM_EXPORT functions, #define, typedef)
# describes them.  The first comment of the file, the rules for every
# function, becomes the overview page velmario(3).
#
# A function's comment may end in parts that go to sections of their own,
# each starting on a line of its own:
#   Returns ...          what the function answers (RETURN VALUE)
#   Errors:              one item per code, "  CODE  why", its continuation
#     8003  why            lines indented further; a continuation line of
#           func:code:why  the form name:code:reason is a trace record
#   Threads: ...         what a caller with several threads must know
#                        (THREAD SAFETY)
#   Added in X.Y.Z.      the release that added the function (HISTORY; the
#                        build reads the same line, primitive/io/interface.awk)
# A paragraph that begins "Threads:" goes to THREAD SAFETY too, and one that
# begins "Example:" is the page's EXAMPLE: its prose, then a program indented
# by four spaces, which is also written to examples/PAGE.c when the variable
# examples names a directory, for the build to compile and run.
#
# Written into out: one page per family, and for every function a page of one
# line, ".so man3/family.3", so that "man 3 NAME" shows the family's page.
# index_file gets one line "NAME page" per function.  Problems (a function on
# no page, one whose comment does not name it, one that returns a value and
# has no Returns part or no "Added in" line, an error item whose code is no PRM_ERR_* value, a page
# of functions without an example) go to standard error, and the exit status
# is then 1.

function trim(s) {
    sub(/^[ \t]+/, "", s)
    sub(/[ \t]+$/, "", s)
    return s
}

# Text for roff: a backslash is \e, and a line may not begin with a control
# character.
function roff(s) {
    gsub(/\\/, "\\e", s)
    if (s ~ /^[.']/) s = "\\&" s
    return s
}

# The comment's text as roff lines, a blank comment line starting a new
# paragraph.
function comment_roff(text,    n, lines, i, line, result, para) {
    n = split(text, lines, "\n")
    result = ""
    para = 0
    for (i = 1; i <= n; i++) {
        line = trim(lines[i])
        if (line == "") {
            if (result != "") para = 1
            continue
        }
        if (para) {
            result = result ".PP\n"
            para = 0
        }
        result = result roff(line) "\n"
    }
    return result
}

function new_section(title, page) {
    sections++
    section_title[sections] = title
    section_page[sections] = page
    section_body[sections] = ""
    if (page != "" && !(page in page_seen)) {
        page_seen[page] = 1
        pages++
        page_order[pages] = page
        page_title[page] = title
        page_titled[page] = 0
        page_names[page] = ""
        page_synopsis[page] = ""
    }
    if (page != "") page_sections[page]++
}

# A comment that no declaration follows: a paragraph of its section, or of
# the page's THREAD SAFETY, or the page's EXAMPLE.
function flush_comment(    page, first) {
    if (!have_comment) return
    have_comment = 0
    if (!seen_top) {
        seen_top = 1
        overview = pending_comment
        return
    }
    page = section_page[sections]
    if (page == "") return
    first = trim(pending_comment)
    if (first ~ /^Example:/) {
        add_example(page, pending_comment)
    } else if (first ~ /^Threads:/) {
        sub(/^[ \t\n]*Threads: */, "", pending_comment)
        page_threads_intro[page] = page_threads_intro[page] ".PP\n" comment_roff(capital(pending_comment))
    } else {
        section_body[sections] = section_body[sections] ".PP\n" comment_roff(pending_comment)
    }
}

function capital(s,    at) {
    if (!match(s, /[a-z]/)) return s
    at = RSTART
    if (substr(s, 1, at - 1) !~ /^[ \t\n]*$/) return s
    return substr(s, 1, at - 1) toupper(substr(s, at, 1)) substr(s, at + 1)
}

# The page's example: the prose up to the first line indented by four
# spaces, then the program.
function add_example(page, text,    n, lines, i, prose, code, in_code, line, file) {
    if (page in page_example) {
        printf "%s: %s(3) has a second example\n", FILENAME, page > "/dev/stderr"
        problems++
        return
    }
    n = split(text, lines, "\n")
    prose = ""
    code = ""
    in_code = 0
    for (i = 1; i <= n; i++) {
        line = lines[i]
        if (!in_code && line ~ /^    /) in_code = 1
        if (in_code) {
            sub(/^    /, "", line)
            sub(/[ \t]+$/, "", line)
            code = code line "\n"
        } else {
            prose = prose line "\n"
        }
    }
    sub(/\n+$/, "\n", code)
    sub(/^[ \t\n]*Example: */, "", prose)
    page_example[page] = comment_roff(capital(prose))
    page_example_code[page] = code
    if (examples != "") {
        file = examples "/" page ".c"
        printf "%s", code > file
        close(file)
    }
}

# A code of an Errors item as the page shows it: its name, then the number.
function code_tag(code) {
    if (code in code_name) return ".BR " code_name[code] " \" (" code ")\""
    return ".B " code
}

# Splits a function's comment into its description (returned) and its
# Returns, Errors and Threads parts (part_returns, part_errors roff,
# part_threads), and its "Added in" version (part_added).
function split_parts(text, names, line_number,    n, lines, i, line, t, mode, desc, in_records, item_open, code) {
    n = split(text, lines, "\n")
    mode = "desc"
    desc = ""
    part_returns = ""
    part_errors = ""
    part_threads = ""
    part_added = ""
    in_records = 0
    item_open = 0
    for (i = 1; i <= n; i++) {
        line = lines[i]
        t = trim(line)
        if (t ~ /^Added in [0-9]/) {
            part_added = substr(t, 10)
            sub(/\.$/, "", part_added)
            continue
        }
        if (t ~ /^Returns([ :]|$)/) {
            mode = "returns"
        } else if (t ~ /^Errors:/) {
            mode = "errors"
            t = trim(substr(t, 8))
            if (t == "") continue
            part_errors = part_errors roff(capital(t)) "\n"
            continue
        } else if (t ~ /^Threads:/) {
            mode = "threads"
            t = trim(substr(t, 9))
            if (t == "") continue
        }
        if (mode == "desc") {
            desc = desc line "\n"
        } else if (mode == "returns") {
            if (t != "") part_returns = part_returns roff(t) "\n"
        } else if (mode == "threads") {
            if (t != "") part_threads = part_threads roff(part_threads == "" ? capital(t) : t) "\n"
        } else if (t != "") {
            if (match(line, /^ ? ? ?-?[0-9]+  /)) {
                if (in_records) part_errors = part_errors ".fi\n.RE\n.RE\n"
                in_records = 0
                code = t
                sub(/ .*/, "", code)
                if (!(code in code_name)) {
                    printf "%s:%d: %s: the error item %s is no PRM_ERR_* code\n", FILENAME, line_number, names, code > "/dev/stderr"
                    problems++
                }
                part_errors = part_errors ".TP\n" code_tag(code) "\n"
                t = trim(substr(t, length(code) + 1))
                item_open = 1
            }
            # Records stand indented under the item's text; text after them
            # goes on at the text's indent.
            if (t ~ /^[A-Za-z_][A-Za-z0-9_]*:[^ :]*:/) {
                if (!in_records) part_errors = part_errors ".RS\n.RS 4\n.nf\n"
                in_records = 1
            } else if (in_records) {
                part_errors = part_errors ".fi\n.RE\n.RE\n.IP\n"
                in_records = 0
            }
            part_errors = part_errors roff(t) "\n"
        }
    }
    if (in_records) part_errors = part_errors ".fi\n.RE\n.RE\n"
    return desc
}

function finish_entry(    page, i, body, name, names, returns_value, tag) {
    if (!entry_open) return
    entry_open = 0
    page = section_page[sections]
    for (i = 1; i <= entry_count; i++) {
        name = entry_name[i]
        if (entry_function[i]) {
            if (page == "") {
                printf "%s: %s is on no manual page (its section has no [page(3)])\n", FILENAME, name > "/dev/stderr"
                problems++
                continue
            }
            if (!match(entry_comment, "(^|[^A-Za-z0-9_])" name "([^A-Za-z0-9_]|$)")) {
                printf "%s:%d: the comment of %s does not name it\n", FILENAME, entry_line[i], name > "/dev/stderr"
                problems++
            }
            page_names[page] = page_names[page] (page_names[page] == "" ? "" : ", ") name
            # A page is named after its first section that declares a function.
            if (!page_titled[page]) {
                page_titled[page] = 1
                page_title[page] = section_title[sections]
            }
            function_page[name] = page
            functions++
            function_order[functions] = name
        }
    }
    if (page == "") return
    names = ""
    returns_value = 0
    for (i = 1; i <= entry_count; i++) {
        if (!entry_function[i]) continue
        names = names (names == "" ? "" : ", ") entry_name[i]
        if (entry_code[i] !~ /^void [A-Za-z_]/) returns_value = 1
    }
    entry_comment = split_parts(entry_comment, names, entry_line[1])
    if (names != "") {
        tag = ".TP\n.BR " names " ()\n"
        if (part_returns != "") page_returns[page] = page_returns[page] tag part_returns
        else if (returns_value) {
            printf "%s:%d: the comment of %s has no Returns part\n", FILENAME, entry_line[1], names > "/dev/stderr"
            problems++
        }
        if (part_errors != "") page_errors[page] = page_errors[page] ".SS " names "()\n" part_errors
        if (part_threads != "") page_threads[page] = page_threads[page] tag part_threads
        if (part_added == "") {
            printf "%s:%d: the comment of %s has no line \"Added in X.Y.Z.\"\n", FILENAME, entry_line[1], names > "/dev/stderr"
            problems++
        } else {
            if (!((page, part_added) in history_names)) {
                page_versions[page] = page_versions[page] (page_versions[page] == "" ? "" : " ") part_added
                history_names[page, part_added] = ""
            }
            for (i = 1; i <= entry_count; i++) {
                if (!entry_function[i]) continue
                history_names[page, part_added] = history_names[page, part_added] \
                    (history_names[page, part_added] == "" ? "" : ", ") "\\fB" entry_name[i] "\\fP()"
                history_count[page, part_added]++
            }
        }
    }
    body = ".PP\n.nf\n"
    for (i = 1; i <= entry_count; i++) {
        body = body "\\fB" roff(entry_code[i]) "\\fP\n"
        page_synopsis[page] = page_synopsis[page] "\\fB" roff(entry_code[i]) "\\fP\n"
    }
    body = body ".fi\n"
    if (entry_comment != "") body = body ".RS\n" comment_roff(entry_comment) ".RE\n"
    section_body[sections] = section_body[sections] body
}

function add_declaration(code, name, is_function, line) {
    if (!entry_open) {
        entry_open = 1
        entry_count = 0
        entry_comment = have_comment ? pending_comment : ""
        have_comment = 0
    }
    entry_count++
    entry_code[entry_count] = code
    entry_name[entry_count] = name
    entry_function[entry_count] = is_function
    entry_line[entry_count] = line
}

BEGIN {
    sections = 0
    new_section("", "")
    pages = 0
    problems = 0
    functions = 0
}

# A comment, possibly over several lines.
in_comment {
    comment_text = comment_text "\n" $0
    if ($0 ~ /\*\//) {
        in_comment = 0
        end_comment()
    }
    next
}

/^\/\* ---- .* \*\/$/ {
    finish_entry()
    flush_comment()
    title = $0
    sub(/^\/\* ---- /, "", title)
    sub(/ *-* *\*\/$/, "", title)
    page = ""
    if (match(title, /\[[a-z0-9_]+\(3\)\]/)) {
        page = substr(title, RSTART + 1, RLENGTH - 5)
        title = trim(substr(title, 1, RSTART - 1))
    }
    new_section(title, page)
    next
}

/^[ \t]*\/\*/ {
    finish_entry()
    comment_text = $0
    if ($0 ~ /\*\//) end_comment()
    else in_comment = 1
    next
}

/^[ \t]*$/ {
    finish_entry()
    flush_comment()
    next
}

/^PRM_EXPORT / {
    code = $0
    start = FNR
    while (code !~ /;/ && (getline more) > 0) code = code " " trim(more)
    sub(/^PRM_EXPORT /, "", code)
    gsub(/[ \t]+/, " ", code)
    name = code
    if (match(name, /PRM_[A-Za-z0-9_]+ *\(/)) {
        name = substr(name, RSTART, RLENGTH)
        sub(/ *\($/, "", name)
    }
    add_declaration(code, name, 1, start)
    next
}

/^#define PRM_/ && $2 != "PRM_EXPORT" {
    if ($2 ~ /^PRM_ERR_/) {
        value = $3
        gsub(/[()]/, "", value)
        code_name[value] = $2
    }
    code = $0
    while (code ~ /\\$/ && (getline more) > 0) {
        sub(/[ \t]*\\$/, "", code)
        code = code " " trim(more)
    }
    gsub(/[ \t]+/, " ", code)
    add_declaration(code, $2, 0, FNR)
    next
}

/^typedef / {
    code = $0
    start = FNR
    if (code ~ /\{/ && code !~ /;/) {
        while ((getline more) > 0) {
            code = code "\n" more
            if (more ~ /^\}.*;/) break
        }
    }
    n = split(code, typedef_lines, "\n")
    for (i = 1; i <= n; i++) add_declaration(typedef_lines[i], "", 0, start)
    next
}

{
    finish_entry()
    flush_comment()
}

function end_comment(    text, n, lines, i, line) {
    # Strip the comment marks: "/*", "*/" and the leading " * ".
    n = split(comment_text, lines, "\n")
    text = ""
    for (i = 1; i <= n; i++) {
        line = lines[i]
        sub(/^[ \t]*\/\*+ ?/, "", line)
        sub(/[ \t]*\*\/[ \t]*$/, "", line)
        sub(/^[ \t]*\* ?/, "", line)
        text = text (i > 1 ? "\n" : "") line
    }
    if (have_comment) flush_comment()
    pending_comment = text
    have_comment = 1
}

function short_title(page,    t) {
    t = page_title[page]
    sub(/:.*/, "", t)
    return t
}

function write_page(page,    file, i, s, see, j, rest, n, lines, k) {
    file = out "/" page ".3"
    printf ".TH %s 3 %s \"VelmarIO %s\" \"VelmarIO Library Functions\"\n", toupper(page), date, version > file
    print ".SH NAME" > file
    if (page == "velmario") {
        print "velmario \\- the C interface of libVelmarIO_v20, the suite's I/O module" > file
    } else {
        print page_names[page] " \\- " tolower(substr(short_title(page), 1, 1)) substr(short_title(page), 2) > file
    }
    print ".SH LIBRARY" > file
    print "libVelmarIO_v20 (\\-lVelmarIO_v20, or pkg-config velmario)" > file
    print ".SH SYNOPSIS" > file
    print ".nf" > file
    print "\\fB#include <velmar_io.h>\\fP" > file
    print ".sp" > file
    printf "%s", page_synopsis[page] > file
    print ".fi" > file
    print ".SH DESCRIPTION" > file
    if (page == "velmario") {
        # The rules of the header's first comment, without its title line.
        n = split(overview, lines, "\n")
        rest = ""
        for (k = 1; k <= n && trim(lines[k]) == ""; k++) continue
        for (; k <= n && trim(lines[k]) != ""; k++) continue
        for (; k <= n; k++) rest = rest lines[k] "\n"
        printf "%s", comment_roff(rest) > file
        print ".PP" > file
        print "The functions are described on one page for each family:" > file
        for (j = 1; j <= pages; j++) {
            if (page_order[j] == "velmario") continue
            print ".TP" > file
            printf ".BR %s (3)\n", page_order[j] > file
            print short_title(page_order[j]) > file
        }
        print ".PP" > file
        print "The records:" > file
    }
    for (i = 1; i <= sections; i++) {
        if (section_page[i] != page) continue
        if (page_sections[page] > 1 && page != "velmario") printf ".SS %s\n", section_title[i] > file
        s = section_body[i]
        sub(/^\.PP\n/, "", s)
        if (page == "velmario") s = ".PP\n" s
        printf "%s", s > file
    }
    if (page_returns[page] != "") {
        print ".SH RETURN VALUE" > file
        printf "%s", page_returns[page] > file
    }
    if (page_errors[page] != "") {
        print ".SH ERRORS" > file
        print "Each code is shown with the records its failure leaves in the calling" > file
        print "thread's slot of the error trace, oldest (innermost) first, as" > file
        print ".IR function : code : reason ;" > file
        print "each record also starts with the process and thread ids and ends with" > file
        print "the source file and line (see" > file
        print ".BR velmario_trace (3))." > file
        print "In a record, <errno> and <text> stand for the system's error number and" > file
        print "its text, <error> for a kernel object call's error number (it has no" > file
        print "text), <number> and <name> for a socket error's number and name." > file
        print "A code shown without records leaves none." > file
        printf "%s", page_errors[page] > file
    }
    if (page_threads_intro[page] != "" || page_threads[page] != "") {
        print ".SH THREAD SAFETY" > file
        s = page_threads_intro[page]
        sub(/^\.PP\n/, "", s)
        printf "%s%s", s, page_threads[page] > file
    }
    if (page_versions[page] != "") {
        print ".SH HISTORY" > file
        n = split(page_versions[page], lines, " ")
        for (k = 1; k <= n; k++) {
            if (k > 1) print ".PP" > file
            printf "%s %s added in VelmarIO %s.\n", history_names[page, lines[k]],
                (history_count[page, lines[k]] > 1 ? "were" : "was"), lines[k] > file
        }
    }
    if (page in page_example) {
        print ".SH EXAMPLE" > file
        printf "%s", page_example[page] > file
        print ".PP" > file
        print ".EX" > file
        n = split(page_example_code[page], lines, "\n")
        for (k = 1; k < n; k++) print (lines[k] == "" ? "" : roff(lines[k])) > file
        print ".EE" > file
    }
    print ".SH SEE ALSO" > file
    see = ""
    if (page != "velmario") see = ".BR velmario (3),\n"
    for (j = 1; j <= pages; j++) {
        if (page_order[j] == page || page_order[j] == "velmario") continue
        see = see ".BR " page_order[j] " (3),\n"
    }
    printf "%s.BR velmario (1)\n", see > file
    close(file)
}

END {
    for (i = 1; i <= pages; i++) {
        if (page_names[page_order[i]] != "" && !(page_order[i] in page_example)) {
            printf "%s: %s(3) has functions and no example\n", FILENAME, page_order[i] > "/dev/stderr"
            problems++
        }
        write_page(page_order[i])
    }
    for (i = 1; i <= functions; i++) {
        name = function_order[i]
        file = out "/" name ".3"
        printf ".so man3/%s.3\n", function_page[name] > file
        close(file)
        if (index_file != "") print name, function_page[name] > index_file
    }
    if (index_file != "") close(index_file)
    exit (problems > 0)
}
