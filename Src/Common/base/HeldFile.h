#pragma once
// A file its writer still works with, held under an exclusive flock(2) from before it got its
// name until the writer lets it go, or its process ends and the system lets it go. Another run
// that cannot take a shared lock on it without waiting knows that its writer still runs.
#include <QString>

class THeldFile {
public:
    THeldFile() = default;
    // Takes over the descriptor that holds the lock.
    explicit THeldFile(int fd) : FFd(fd) {}
    THeldFile(THeldFile&& other) noexcept;
    THeldFile& operator=(THeldFile&& other) noexcept;
    THeldFile(const THeldFile&) = delete;
    THeldFile& operator=(const THeldFile&) = delete;
    ~THeldFile() { Release(); }

    void Release();

private:
    int FFd = -1;
};

// Whether a writer still holds the file; false where it cannot be opened (gone, or not ours to
// read: that is for the one who reads it to say).
bool FileIsHeld(const QString& path);
