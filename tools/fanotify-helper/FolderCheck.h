#pragma once
// The helper's look at a request before it acts on it: exactly one folder, named by an absolute
// path of sane length, existing, a folder and not a link to one, with a switch and mask it
// understands. The folder is opened without following a link at its end and named from then on by
// what the kernel says that descriptor is.

#include "platform/linux/HelperProtocol.h"

#include <string>

struct CheckedFolder {
    int fd = -1;      // the folder, open; the caller closes it
    std::string root; // its real path, ending in "/"
};

// False with `error` saying why when the request is refused.
bool checkRequest(const HelperProtocol::Request& request, CheckedFolder& folder, std::string& error);
