#pragma once
// The helper's look at the folder a request brings. The window opens the folder itself, with its
// user's rights, and sends the descriptor along: the helper watches exactly that folder and looks no
// name up. It takes one descriptor, of a folder, opened for reading, that the calling user may list
// and search (the kernel checks that with the process's real ids, without its capabilities). Its
// refusals tell the caller nothing the caller's own descriptor does not.

#include <string>
#include <vector>

// fds: the descriptors that came with the request (all closed here but the one taken). False with
// `error` saying why; else `folder` holds the folder.
bool checkFolder(std::vector<int> fds, int& folder, std::string& error);
