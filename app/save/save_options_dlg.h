#pragma once
// Room app/save/: saving recovered items.
// The "Select Output Type" dialog of the Save command: the format (only those this build
// writes), the folder the output goes into, an optional range of delivery dates and the
// two options. Nothing is saved here; the dialog answers a CSaveChoice.
#include <QDate>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/shell/corvane_dialog.h"
#include "writers/save/save_job.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;

namespace qv::ui {

class CNotifier;

struct CSaveChoice {
    qv::save::Format format = qv::save::Format::Eml;
    QString strOutputFolder;
    std::optional<QDate> from, to;  // local dates, both included
    bool bAttachmentsAsFiles = false;
    bool bAllAsEml = false;
};

// The formats this build writes, in the order the dialog offers them.
std::vector<qv::save::Format> AvailableSaveFormats();

class CSaveOptionsDlg : public CCorvaneDialog {
    Q_OBJECT
public:
    CSaveOptionsDlg(CNotifier& notifier, QWidget* parent = nullptr);

    // The choice as the controls hold it (after OK: what the user chose).
    CSaveChoice Choice() const;
    void SetChoice(const CSaveChoice& choice);

    QComboBox* FormatCombo() const { return m_format; }
    QLineEdit* FolderEdit() const { return m_folder; }
    QCheckBox* DateRangeCheck() const { return m_dateRange; }
    QDateEdit* FromEdit() const { return m_from; }
    QDateEdit* ToEdit() const { return m_to; }
    QCheckBox* AttachmentsCheck() const { return m_attachments; }
    QCheckBox* AllAsEmlCheck() const { return m_allAsEml; }
    QPushButton* OkButton() const { return m_ok; }

    // Where "..." gets a folder from; tests replace it.
    std::function<QString()> m_fnChooseFolder;

    // OK: checks the choice; a bad one keeps the dialog open with a notice.
    void OnOk();

private:
    void UpdateControls();

    CNotifier& m_notifier;
    QComboBox* m_format = nullptr;
    QLineEdit* m_folder = nullptr;
    QPushButton* m_browse = nullptr;
    QCheckBox* m_dateRange = nullptr;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    QCheckBox* m_attachments = nullptr;
    QCheckBox* m_allAsEml = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
};

}  // namespace qv::ui
