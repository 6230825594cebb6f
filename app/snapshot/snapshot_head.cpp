// Room app/snapshot/: recovery snapshots: the Save and Load commands and their dialogs.
#include "app/snapshot/snapshot_head.h"

namespace qv::ui {

qv::snapshot::Head HeadOf(const CScanSettings& s) {
    qv::snapshot::Head head;
    // The path's UTF-8 bytes: any name the file system holds comes back whole.
    head.ostPath = s.strOstFilePath.toStdString();
    head.settings = {s.nOstFileType,   s.nEncryptionType,  s.bHandleAlignment,
                     s.nRecoveryMode,  s.bNonEnglishChars, s.bEmlPlainTextBody};
    return head;
}

CScanSettings SettingsOf(const qv::snapshot::Head& head, const QString& strTempPath) {
    CScanSettings s;
    s.strOstFilePath = QString::fromStdString(qv::snapshot::PathUtf8(head.ostPath));
    s.strTempPath = strTempPath;
    s.nOstFileType = head.settings.nFileType;
    s.nEncryptionType = head.settings.nEncryptionType;
    s.bHandleAlignment = head.settings.bHandleAlignment;
    s.nRecoveryMode = head.settings.nRecoveryMode;
    s.bNonEnglishChars = head.settings.bNonEnglishChars;
    s.bEmlPlainTextBody = head.settings.bEmlPlainTextBody;
    return s;
}

}  // namespace qv::ui
