#pragma once
// A programmer window with a virtual device on its port list: whole operations from the button
// press to the status text, against zelksim on a pseudo-terminal.
#include "SimProcess.h"
#include "WindowFixture.h"

#include <QStringList>

#include <functional>
#include <memory>

class QPushButton;

class SimWindowFixture : public WindowFixture {
protected:
    // Starts the device and offers its path, and ExtraPorts, in the port list of windows opened later.
    void PlugInDevice(QStringList args = {});
    // PlugInDevice, then a window whose settings pick the device's port and a baud rate.
    void StartDevice(QStringList args = {});
    void SelectPort(const QString& path);
    void ChooseImage(const QByteArray& image);
    // Runs fn once, from inside the operation, when the progress bar first moves past its start.
    void OnFirstProgress(std::function<void()> fn);
    // Presses the button and returns once its operation has ended. An operation still running
    // after boundMs is cancelled and the press fails, so a hang fails the test instead of stalling it.
    bool PressWithin(QPushButton* button, int boundMs = 15000);

    // Answers the question the window asks when it is closed during a write, by keys, once it
    // shows: Return takes its default, going on; a stop tabs to its other button and presses Space.
    // Returns the question's text, empty when no question showed.
    QString AnswerCloseQuestion(bool stop);

    // Stops the device; what it heard, and its memory.
    TDeviceStats StopDevice();
    QByteArray Memory() const;
    // The files of the user in the window's folder: all but its own settings, log, key and records.
    TFolderContents UserFiles() const;

    TSimProcess Device;
    QStringList ExtraPorts;

private:
    std::unique_ptr<TEnvironmentVariable> FPorts;
};
