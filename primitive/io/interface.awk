# The interface as velmar_io.h declares it: one line "NAME VERSION" for each
# PRM_EXPORT function, in the header's order, VERSION the release that added
# it, from the line "Added in X.Y.Z." of the comment right above the
# declaration (a comment above several declarations gives them all its
# version).
#
#   awk -f interface.awk velmar_io.h
#
# A function without that line, a version not of the form X.Y.Z, a
# declaration whose name cannot be read and a name declared twice are
# reported on standard error as FILE:LINE: ..., and the exit status is then
# 1.  primitive/io/interface.cmake makes the export lists from the output
# and checks the other lists against it; cmake/check-install.sh reads the
# names.

function problem(line, text) {
    printf "%s:%d: %s\n", FILENAME, line, text > "/dev/stderr"
    problems++
}

# The version of an "Added in" line of a comment, with the comment marks
# taken off; "" for any other line.
function added_in(line,    version) {
    sub(/^[ \t]*\/?\*+[ \t]*/, "", line)
    sub(/[ \t]*\*\/[ \t]*$/, "", line)
    if (line !~ /^Added in /) return ""
    version = line
    sub(/^Added in /, "", version)
    sub(/\.$/, "", version)
    if (version !~ /^[0-9]+\.[0-9]+\.[0-9]+$/) {
        problem(FNR, "\"" line "\" is not \"Added in X.Y.Z.\"")
        return "?"
    }
    return version
}

BEGIN {
    problems = 0
    in_comment = 0
    version = ""        # the version for the declarations that follow
}

# A comment starts: it speaks for the declarations right after it.
!in_comment && /^[ \t]*\/\*/ {
    in_comment = 1
    comment_version = ""
}

in_comment {
    found = added_in($0)
    if (found != "") comment_version = found
    if ($0 ~ /\*\//) {
        in_comment = 0
        version = comment_version
    }
    next
}

/^PRM_EXPORT / {
    start = FNR
    code = $0
    while (code !~ /;/ && (getline more) > 0) code = code " " more
    if (!match(code, /PRM_[A-Za-z0-9_]+[ \t]*\(/)) {
        problem(start, "no function name in \"" code "\"")
        next
    }
    name = substr(code, RSTART, RLENGTH)
    sub(/[ \t]*\($/, "", name)
    if (name in declared_at) {
        problem(start, name " is declared a second time (first at line " declared_at[name] ")")
        next
    }
    declared_at[name] = start
    if (version == "") {
        problem(start, name " has no line \"Added in X.Y.Z.\" (the release that added it) at the end of its comment")
        next
    }
    if (version != "?") print name, version
    next
}

# Anything else ends what the last comment speaks for.
{ version = "" }

END { exit (problems > 0) }
