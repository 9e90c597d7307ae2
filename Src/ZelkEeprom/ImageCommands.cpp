// The window's file work: choosing and loading the image file, saving the data read.
#include "main.h"

#include "FieldRules.h"
#include "ImageLoad.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

namespace {

// A raw image that is an Intel HEX or S-record text would reach the device as its characters.
QString ImageTextRefusal(const TImageTextFound& found)
{
    QString text = QStringLiteral("Файл прошивки - текст %1, а не двоичный образ: в EEPROM попали бы его символы, "
                                  "а не данные. Преобразуйте его в двоичный образ или запишите через zelkprog")
                       .arg(ImageFormatTitle(found.Format));
    if (found.Line)
        text += QStringLiteral("\r\nСтрока %1: %2").arg(found.Line).arg(found.Problem);
    return text;
}

} // namespace

void TfrmMain::LoadImageFile(bool checkSize)
{
    btnUpload->setEnabled(false);
    Image.clear();
    ImageRegions.clear();
    TImageRules rules;
    rules.CheckSize = checkSize;
    rules.Size = HexFieldValue(meSize);
    rules.TextRefusal = ImageTextRefusal;
    TLoadedImage image = LoadImage({cbEeprom->currentText()}, rules);
    // A file that carries its addresses puts its data where it says: from its lowest address,
    // over its span, the gaps between its regions left as the device holds them.
    if (image.Start) {
        meAddress->setText(HexFieldDigits(*image.Start));
        meSize->setText(HexFieldDigits(image.Image.size()));
    } else if (!checkSize) {
        meSize->setText(HexFieldDigits(image.Size));
    }
    Image = std::move(image.Image);
    ImageRegions = std::move(image.Regions);
    btnUpload->setEnabled(true);
}

void TfrmMain::SaveImageFile(const QString& fileName)
{
    ::SaveImageFile(fileName, Image);
}

void TfrmMain::cbEepromExit(bool confirmed)
{
    // A name typed into the field is loaded as "..." loads the one chosen: on Return, and on
    // leaving the field after an edit, so that passing through it changes nothing.
    QLineEdit* field = cbEeprom->lineEdit();
    if (!confirmed && !field->isModified())
        return;
    field->setModified(false);
    ShowRefusal([this] { LoadImageFile(false); });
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
