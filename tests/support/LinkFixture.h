/*
 * Gives each test a connected link whose other end is the fake line, reached through Line. SetUp
 * enters a temporary folder before it builds the link, and TearDown undoes this in reverse; in
 * between, a test scripts the line and checks the log through LogTexts.
 */
#pragma once
// A link on the scripted fake line, with its traffic log in a fresh current directory.
#include "CurrentDirectory.h"
#include "FakeComBackend.h"
#include "Zelk.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FCurrent = std::make_unique<TCurrentDirectory>(FDir.path());
        auto backend = std::make_unique<TFakeComBackend>();
        // The link takes ownership of the backend, so Line is valid only as long as Link lives.
        Line = backend.get();
        Link = std::make_unique<TZelk>(nullptr, std::move(backend));
        Link->LogFileName = QStringLiteral("ZelkEeprom.log");
        Link->AttemptWaitMs = 50;
        Link->ComPort->Port = QStringLiteral("/dev/fake");
        Link->ComPort->SetConnected(true);
    }

    void TearDown() override
    {
        // The link goes while the temporary folder is still current; the folder itself is removed
        // later, with the fixture.
        Link.reset();
        FCurrent.reset();
    }

    // The log's lines without their time stamps; every line must carry a well-formed one.
    QByteArrayList LogTexts() const
    {
        QFile f(FDir.filePath(QStringLiteral("ZelkEeprom.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QByteArrayList lines = f.readAll().split('\n');
        // Splitting "a\r\n" gives "a\r" and an empty last piece, which is dropped here.
        EXPECT_TRUE(lines.takeLast().isEmpty()) << "the log must end with a line break";
        for (QByteArray& line : lines) {
            EXPECT_TRUE(line.endsWith('\r'));
            line.chop(1);
            EXPECT_GE(line.size(), 25);
            line = line.mid(25);
        }
        return lines;
    }

    QString DirPath() const { return FDir.path(); }

    TFakeComBackend* Line = nullptr;
    std::unique_ptr<TZelk> Link;

private:
    QTemporaryDir FDir;
    std::unique_ptr<TCurrentDirectory> FCurrent;
};
