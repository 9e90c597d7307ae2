#pragma once
// A programmer window in a fresh current directory (where its settings file and traffic log go),
// with a key file of its own for the stored password, and with the user's part played by the
// test: file choices are answered from lists, error boxes and messages are recorded.
#include "CurrentDirectory.h"
#include "FileTestSupport.h"
#include "Errors.h"
#include "main.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new window, created as the program creates it, with the test's answers in place.
    TfrmMain& OpenWindow();
    // The window (opened first when none is) shown and active, so that the keyboard focus is real.
    TfrmMain& ShowWindow();
    void CloseWindow();
    // The window is idle again after an operation, showing status: every control back, port closed.
    void ExpectIdle(const QString& status);
    // Lists a path that is there but is no serial port, in the port list of windows opened later:
    // opening it fails.
    void ListNotAPort();
    // Chooses that port and the baud rate in the window, as a user does before a first operation.
    void ChooseNotAPort(const QString& baud = QStringLiteral("57600"));

    QString FilePath(const QString& name) const { return FDir.filePath(name); }
    QString IniPath() const { return FilePath(QStringLiteral("ZelkEeprom.ini")); }
    QString IniText() const { return QString::fromUtf8(ReadFileBytes(IniPath())); }
    // Where the window keeps its recovery records in this test.
    QString StatePath() const { return FilePath(QStringLiteral("state")); }

    std::unique_ptr<TfrmMain> Window;
    // Set before OpenWindow: the window keeps its own file dialogs, for the keys to drive.
    bool RealDialogs = false;
    // The answers of the two file dialogs, taken from the front; no answer left is a cancel.
    std::deque<std::optional<QString>> ImageChoices;
    std::deque<std::optional<QString>> TargetChoices;
    QStringList OfferedTargets; // the names the save dialog was opened with
    QStringList Errors;         // the error boxes shown
    QStringList Messages;       // the other message boxes shown
    QString NotAPort;           // the path ListNotAPort lists

private:
    QTemporaryDir FDir;
    std::unique_ptr<TCurrentDirectory> FCurrent;
    std::unique_ptr<TEnvironmentVariable> FConfigHome;
    std::unique_ptr<TEnvironmentVariable> FStateHome;
    std::unique_ptr<TEnvironmentVariable> FKeyStore;
    std::unique_ptr<TEnvironmentVariable> FNotAPortListed;
};
