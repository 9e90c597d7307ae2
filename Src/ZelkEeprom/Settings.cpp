// The settings file: read once while the window is created, written at the start of every operation.
#include "main.h"

#include "ComPortSettings.h"
#include "FactorySettings.h"
#include "FieldRules.h"
#include "IniFile.h"
#include "Protect.h"
#include "Zelk.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>

namespace {
const QString EepromSection = QStringLiteral("Eeprom");
const QString GeneralSection = QStringLiteral("General");
const QString EepromKey = QStringLiteral("Eeprom");
const QString AddressKey = QStringLiteral("Address");
const QString SizeKey = QStringLiteral("Size");
const QString PasswordKey = QStringLiteral("Password");
const QString DebugLevelKey = QStringLiteral("DebugLevel");
const QString GuardKey = QStringLiteral("Guard");
} // namespace

void TfrmMain::ReadSettingsFile()
{
    if (!QFileInfo::exists(IniFileName)) {
        // The first start in a folder offers the devices' factory password, so a first write goes
        // through as it does on every later start without a stored password.
        edPassword->setText(FactoryPassword());
        return;
    }
    LoadComPortSettings(*Link->ComPort, IniFileName);
    const TIniFile ini(IniFileName);
    meAddress->setText(ini.ReadString(EepromSection, AddressKey, NormalizeHex(HexFieldText(meAddress), 6)));
    meSize->setText(ini.ReadString(EepromSection, SizeKey, NormalizeHex(HexFieldText(meSize), 6)));
    cbEeprom->setEditText(ini.ReadString(EepromSection, EepromKey, QString()));
    if (!cbEeprom->currentText().isEmpty()) {
        try {
            LoadImageFile(true);
        } catch (const std::exception&) {
            // An image that has gone or shrunk since the last run is simply not offered again.
            cbEeprom->setEditText(QString());
        }
    }
    edPassword->setText(Vault().Unprotect(ini.ReadString(EepromSection, PasswordKey, FactoryPassword())));
    Link->DebugLevel = ini.ReadInteger(GeneralSection, DebugLevelKey, Link->DebugLevel);
    // For a line that damages requests past their checks: writes check the memory outside their range.
    FGuard = ini.ReadInteger(GeneralSection, GuardKey, 0) > 0;
    cbPort->setCurrentIndex(cbPort->findText(Link->ComPort->Port, Qt::MatchFixedString));
    cbBaudrate->setCurrentIndex(cbBaudrate->findData(static_cast<int>(Link->ComPort->BaudRate)));
}

void TfrmMain::WriteSettingsFile()
{
    StoreComPortSettings(*Link->ComPort, IniFileName);
    TIniFile ini(IniFileName);
    ini.WriteString(EepromSection, EepromKey, cbEeprom->currentText());
    ini.WriteString(EepromSection, AddressKey, NormalizeHex(HexFieldText(meAddress), 6));
    ini.WriteString(EepromSection, SizeKey, NormalizeHex(HexFieldText(meSize), 6));
    // A field the user emptied, stored, would hide the factory password from every later start, so
    // the key stays as it was.
    if (!edPassword->text().isEmpty())
        ini.WriteString(EepromSection, PasswordKey, Vault().Protect(edPassword->text()));
    ini.UpdateFile();
}
