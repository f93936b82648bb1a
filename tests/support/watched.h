// Test support: a job run in a child process watched for time and memory, so that a job that
// hangs or holds too much is stopped instead of taking the machine or the test run with it.
#pragma once

#include <functional>
#include <string>

namespace kordel::test {

// Runs `job` in a forked child. The child is killed when its resident size passes `limitKb`
// or it runs longer than `seconds`. Returns the child's exit status (0 when `job` returned
// true, 1 when it returned false), or -1 when it had to be stopped; `peakKb` gets the largest
// resident size seen.
int runWatched(const std::function<bool()>& job, long limitKb, int seconds, long* peakKb);

// The resident size of this process in kB: a watched child starts from it.
long residentKb();

// A sparse file of `bytes` zeros: no line end in it, and no disk taken.
void makeSparseFile(const std::string& path, long long bytes);

}  // namespace kordel::test
