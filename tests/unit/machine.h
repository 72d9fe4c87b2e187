// How many threads or processes a test runs, from the machine it runs on.
#ifndef TOVRIN_TESTS_MACHINE_H
#define TOVRIN_TESTS_MACHINE_H

#include <algorithm>
#include <thread>

namespace tovrin_test {

// One thread for every `perThread` hardware threads, at least `floor` and at
// most `cap`. The floor keeps every kind of traffic present on a machine with
// one or two cores; a test must hold for any count in the range.
inline unsigned threadsFromMachine(unsigned perThread, unsigned floor, unsigned cap) {
    const unsigned hardware = std::max(std::thread::hardware_concurrency(), 1U);
    return std::clamp(hardware / perThread, floor, cap);
}

} // namespace tovrin_test

#endif // TOVRIN_TESTS_MACHINE_H
