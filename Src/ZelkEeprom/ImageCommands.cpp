// The window's file work: choosing and loading the image file, saving the data read.
#include "main.h"

#include "FieldRules.h"
#include "ImageFile.h"
#include "ImageTextDetection.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The window writes raw images only: an Intel HEX or S-record text would reach the device as
// its characters. Only an image that starts like one costs reading the whole file, for the
// first bad line.
void RefuseImageText(const QString& fileName, const QByteArray& image)
{
    std::optional<TImageTextFound> found = FindImageText(image, false);
    if (!found)
        return;
    if (std::optional<TImageTextFound> whole = FindImageText(ReadImageTextFile(fileName), true))
        found = whole;
    QString text = QStringLiteral("Файл прошивки - текст %1, а не двоичный образ: в EEPROM попали бы его символы, "
                                  "а не данные. Преобразуйте его в двоичный образ или запишите через zelkprog")
                       .arg(ImageFormatTitle(found->Format));
    if (found->Line)
        text += QStringLiteral("\r\nСтрока %1: %2").arg(found->Line).arg(found->Problem);
    throw EZelkError(text);
}

} // namespace

void TfrmMain::LoadImageFile(bool checkSize)
{
    btnUpload->setEnabled(false);
    Image.clear();
    int size = HexFieldValue(meSize);
    QByteArray image = ::LoadImageFile(cbEeprom->currentText(), checkSize, size);
    RefuseImageText(cbEeprom->currentText(), image);
    Image = std::move(image);
    if (!checkSize)
        meSize->setText(HexFieldDigits(size));
    btnUpload->setEnabled(true);
}

void TfrmMain::SaveImageFile()
{
    ::SaveImageFile(cbEeprom->currentText(), Image);
}

void TfrmMain::btnSelectEepromClick()
{
    // The dialog opens where the current image is: its next version is most often beside it.
    if (const QFileInfo current(cbEeprom->currentText()); !cbEeprom->currentText().isEmpty() && current.dir().exists())
        dlgSelectEeprom->setDirectory(current.absolutePath());
    const std::optional<QString> file = SelectImageFile();
    if (!file)
        return;
    cbEeprom->setEditText(*file);
    ShowRefusal([this] { LoadImageFile(false); });
}
