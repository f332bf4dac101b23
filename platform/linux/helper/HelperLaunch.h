#pragma once
// Starting the privileged helper (tools/fanotify-helper) for the program source: where it is, how it
// is started (through pkexec, or directly when the window already runs as root), what its end means,
// and reaping it without making the caller wait.

#include "platform/linux/helper/HelperProtocol.h"

#include <sys/types.h>

#include <string>

// How a helper is started: launcher (empty: none) with the helper as its one argument.
struct HelperPlan {
    std::string launcher;
    std::string helper;
    // Why there is no plan (launcher or helper missing); the plan is usable when empty.
    std::string missing;
};

// A started helper: its pid, the window's end of the socket that is its stdin and stdout
// (non-blocking), the read end of its stderr (non-blocking), and a pidfd when the kernel has them.
struct HelperProcess {
    pid_t pid = -1;
    int channel = -1;
    int errors = -1;
    int pidFd = -1;
};

// The plan for this process: pkexec with the helper unless the process runs as root, or what
// setHelperLaunchForTests set.
HelperPlan helperPlan();

// Starts the plan's programs. False, with `refusal` saying why, when they could not be started.
bool launchHelper(const HelperPlan& plan, HelperProcess& process, HelperProtocol::Refusal& refusal);

// What an ended helper's wait status says: why the programs are not named, in the launcher's words
// (`words`: what it wrote on stderr) where it gave any.
HelperProtocol::Refusal judgeEnd(int status, bool throughLauncher, const std::string& words);

// Waits up to timeoutMs for the process to end and reaps it; true with its wait status then.
bool reapWithin(HelperProcess& process, int timeoutMs, int& status);

// Closes what is left of the process's descriptors; one not yet reaped is reaped by a thread of its
// own once it ends (it ends when its stdin closes), so the caller never waits for it.
void letGo(HelperProcess& process);
