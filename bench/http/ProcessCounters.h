#pragma once
// What a server process and its children (nginx's workers) have cost so far,
// read from /proc: for figures per request, read before and after a run.

#include <sys/types.h>

#include <map>
#include <vector>

// The process and its children, as pids.
std::vector<pid_t> Family(pid_t pid);

// Voluntary context switches so far of every living thread of the family, by
// thread id.
using SwitchCounts = std::map<pid_t, long>;
SwitchCounts VoluntarySwitches(pid_t pid);

// The switches made between two counts by the threads living at the second:
// a thread that began in between counts whole, one that ended takes its own
// with it (so a pool that retires threads comes out low, never below zero).
long SwitchesBetween(const SwitchCounts& before, const SwitchCounts& after);

// Processor time (user and system) of the family so far, threads that have
// ended included, in seconds.
double ProcessorSeconds(pid_t pid);

// Resident memory of the family now, and the most it held since the last
// `ForgetFamilyPeaks`, in KiB (each member's own peak: for nginx the worker's).
long FamilyResidentKilobytes(pid_t pid);
long FamilyPeakResidentKilobytes(pid_t pid);
void ForgetFamilyPeaks(pid_t pid);

// Sockets the family holds open: its listening ones and its connections.
int OpenSockets(pid_t pid);
