#pragma once
// The view a test gives the memory operations: it records what they showed and checks that
// the progress bar never moves back.
#include "ZelkProgrammer.h"

#include <QList>
#include <QStringList>

#include <functional>

#include <gtest/gtest.h>

class TRecordingView final : public IProgrammerView {
public:
    QList<int> Progress;
    QStringList Shortfalls;
    QStringList SizeTexts;
    std::function<void(int)> OnProgress;  // a test's hook into the running operation
    std::function<void(int)> OnLineProgress;

    void ShowProgress(int position) override
    {
        if (!Progress.isEmpty()) {
            EXPECT_GE(position, Progress.last()) << "the progress bar moved back";
        }
        Progress << position;
        if (OnProgress)
            OnProgress(position);
    }
    void ShowLineProgress(int position) override
    {
        if (OnLineProgress)
            OnLineProgress(position);
    }
    void ShowShortfall(const QString& message) override { Shortfalls << message; }
    void SetSizeText(const QString& text) override { SizeTexts << text; }
};
