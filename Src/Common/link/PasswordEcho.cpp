/*
 * Searches the received stream for the password, joining each chunk to a kept tail so that a copy
 * split between chunks is found, and keeps the hits as half-open ranges of stream positions.
 */
#include "PasswordEcho.h"

#include "Secrets.h"

#include <algorithm>

TPasswordEcho::~TPasswordEcho()
{
    Stop();
}

void TPasswordEcho::Watch(const std::uint8_t* password, int length)
{
    Stop();
    FPassword = QByteArray(reinterpret_cast<const char*>(password), length);
}

void TPasswordEcho::Stop()
{
    WipeSecret(FPassword);
    WipeSecret(FTail);
}

void TPasswordEcho::Scan(qint64 at, const QByteArray& chunk)
{
    const qsizetype n = FPassword.size();
    if (n == 0)
        return;
    QByteArray window = FTail + chunk;
    const qint64 base = at - FTail.size();
    // With n = 4 and base + i = 10, positions 10 to 14 are marked, the last for the check byte,
    // even if that has yet to arrive.
    for (qsizetype i = 0; i + n <= window.size(); ++i)
        if (QByteArrayView(window).sliced(i, n) == FPassword)
            Mark(base + i, base + i + n + 1);
    // Longest first: its mark covers any shorter beginning too.
    for (qsizetype k = std::min(n - 1, window.size()); k > 0; --k)
        if (QByteArrayView(window).last(k) == QByteArrayView(FPassword).first(k)) {
            Mark(base + window.size() - k, base + window.size());
            break;
        }
    WipeSecret(FTail);
    // One byte too short for a whole copy, so none is found twice.
    FTail = window.right(n - 1);
    WipeSecret(window);
}

bool TPasswordEcho::Masked(qint64 position) const
{
    return std::any_of(FMarked.begin(), FMarked.end(),
                       [position](const auto& range) { return position >= range.first && position < range.second; });
}

void TPasswordEcho::Forget(qint64 before)
{
    FMarked.removeIf([before](const auto& range) { return range.second <= before; });
}

void TPasswordEcho::Mark(qint64 from, qint64 to)
{
    FMarked.append({from, to});
}
