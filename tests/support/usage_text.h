// The usage text as the program prints it, for the tests of the usage
// screen and of the plain lines.
#pragma once

#include <string>

inline const std::string kUsage =
    "Usage:\n"
    "          MORVEX C:\\path\\to\\news*.bag [<n>]\n"
    "  Morvex will read all the bag files matching the filespec.\n"
    "  All messages will be placed into new bag files. The new bag\n"
    "  files are named according to the first newsgroup on the\n"
    "  \"Newsgroups: \" line in each message.\n"
    "  For example, if the first newsgroup for a message is \"alt.rec.music\",\n"
    "  then the message will be placed in a file called \"arm.bag\".\n"
    "  The <n> parameter is the maximum filename length (1..8).\n"
    "  After each bag is processed, it is deleted.\n"
    "  CAUTION: Do NOT use \"MORVEX *.BAG\". Output bag files are created/appended\n"
    "  in the current directory, and the results would be poor at best.\n";
