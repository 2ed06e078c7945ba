#pragma once

// The frame of every libFuzzer target: a target defines only these two functions and is
// added with one nirta_add_fuzz() line in fuzz/CMakeLists.txt.

#include <QByteArray>
#include <QList>

// Valid inputs the fuzzer starts from; the build writes them into the target's seed corpus.
QList<QByteArray> fuzzSeeds();

// Runs the readers under test on one input. The bytes are not copied: a read past their
// end is seen by the address sanitizer.
void fuzzOne(const QByteArray &input);

// Stops the run with a finding when an invariant of the readers does not hold.
[[noreturn]] void fuzzFailure(const char *what);
