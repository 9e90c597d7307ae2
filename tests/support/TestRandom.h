#pragma once
// Random test data that can be replayed: every test draws from a generator of its own, seeded at
// the test's first draw with a fresh seed, or with ZELK_TEST_SEED where that is set. A test that
// fails after drawing prints its seed, so that its very bytes can be had again.
#include <QByteArray>
#include <QRandomGenerator>

// The running test's generator.
QRandomGenerator& TestRandom();
// The seed of the running test's generator.
quint32 TestSeed();

// n bytes from random.
QByteArray RandomBytes(QRandomGenerator& random, qsizetype n);
// n bytes from the running test's generator.
QByteArray RandomBytes(qsizetype n);
