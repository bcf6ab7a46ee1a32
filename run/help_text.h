// The help text: a format whose one "%s" receives the program name. It is
// also the initial content of writeBuffer (run/buffers.h).
#pragma once

#include "run/version.h"

// The first line of the help text, and what --version prints.
#define TORSK_BANNER "TORSK (formerly VELMAR) version " TORSK_VERSION "\n"

#define TORSK_HELP_TEXT                                                                  \
    TORSK_BANNER                                                                         \
    "\n"                                                                                 \
    "Syntax:\n"                                                                          \
    "%s [switches] [filespec...]\n"                                                      \
    "Switches start with / (not -), and are case insensitive.\n"                         \
    "  /? or /H Help: show this message\n"                                               \
    "  /Amm-dd-yyyy /Add.mm.yyyy or /Adaysago: delete files dated on or after date\n"    \
    "  /Dmm-dd-yyyy /Ddd.mm.yyyy or /Ddaysago: delete files dated on or before date\n"   \
    "  /G Overwrite eight times, then delete\n"                                          \
    "  /Mdirectory Delete files only if they are Missing from specified directory\n"     \
    "  /N Null files only -- delete only if zero length.\n"                              \
    "  /O Overwrite twice then delete\n"                                                 \
    "  /P or /C Prompt Y/N to Confirm delete each file\n"                                \
    "  /Q Quiet: don't display names of deleted files\n"                                 \
    "  /R Recursively delete files here & in subdirs; remove empty subdirectories\n"     \
    "  /S Recurse through subdirectories but don't remove empty ones\n"                  \
    "  /Z or /F Zap or Force: delete hidden, system, and read-only files also\n"         \
    "Note: /P cannot be used with /Q.\n"                                                 \
    "Note: doesn't ask \"Are you sure?\" to delete a directory without /P\n"

namespace torsk {

// The same text as plain char, unaffected when writeBuffer is overwritten. Its sizeof counts the
// NUL, which lets buffers.cpp check the size at compile time.
inline constexpr char helpText[] = TORSK_HELP_TEXT;

}  // namespace torsk
