// The window's file work: choosing and loading the image file, saving the data read.
#include "main.h"

#include "FieldRules.h"
#include "ImageFile.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

void TfrmMain::LoadImageFile(bool checkSize)
{
    btnUpload->setEnabled(false);
    Image.clear();
    int size = HexFieldValue(meSize);
    Image = ::LoadImageFile(cbEeprom->currentText(), checkSize, size);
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
    const std::optional<QString> file = SelectImageFile();
    if (!file)
        return;
    cbEeprom->setEditText(*file);
    LoadImageFile(false);
}
