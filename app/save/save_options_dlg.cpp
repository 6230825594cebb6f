/*
 * Builds the "Select Output Type" dialog and converts between its controls and a CSaveChoice.
 * SetChoice loads a choice into the controls and Choice reads them back. UpdateControls keeps the
 * date edits and the EML-only box enabled to match the range box and the format. OK accepts only
 * after the folder and the date order pass their checks. The "..." button fills the folder box
 * through m_fnChooseFolder, which tests can replace.
 */
#include "app/save/save_options_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/shell/notifier.h"

namespace qv::ui {

// The combo's rows follow this order: Eml, Msg, Mbox.
std::vector<qv::save::Format> AvailableSaveFormats() {
    return {qv::save::Format::Eml, qv::save::Format::Msg, qv::save::Format::Mbox};
}

CSaveOptionsDlg::CSaveOptionsDlg(CNotifier& notifier, QWidget* parent)
    : CCorvaneDialog(parent), m_notifier(notifier) {
    setWindowTitle(QStringLiteral("Select Output Type"));
    setModal(true);
    auto* grid = new QGridLayout(this);
    int row = 0;

    grid->addWidget(new QLabel(QStringLiteral("Save as:"), this), row, 0);
    m_format = new QComboBox(this);
    for (qv::save::Format f : AvailableSaveFormats())
        m_format->addItem(QString::fromLatin1(qv::save::FormatName(f)), static_cast<int>(f));
    grid->addWidget(m_format, row++, 1, 1, 2);

    grid->addWidget(new QLabel(QStringLiteral("Save in folder:"), this), row, 0);
    m_folder = new QLineEdit(this);
    grid->addWidget(m_folder, row, 1);
    m_browse = new QPushButton(QStringLiteral("..."), this);
    grid->addWidget(m_browse, row++, 2);

    m_dateRange = new QCheckBox(QStringLiteral("Only items of the dates"), this);
    grid->addWidget(m_dateRange, row++, 0, 1, 3);
    auto* dates = new QHBoxLayout;
    dates->addWidget(new QLabel(QStringLiteral("From:"), this));
    // Defaults cover the past year up to today; they matter only once the range box is ticked.
    m_from = new QDateEdit(QDate::currentDate().addYears(-1), this);
    m_from->setCalendarPopup(true);
    m_from->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dates->addWidget(m_from);
    dates->addWidget(new QLabel(QStringLiteral("To:"), this));
    m_to = new QDateEdit(QDate::currentDate(), this);
    m_to->setCalendarPopup(true);
    m_to->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dates->addWidget(m_to);
    grid->addLayout(dates, row++, 0, 1, 3);

    m_attachments = new QCheckBox(QStringLiteral("Also save attachments as separate files"), this);
    grid->addWidget(m_attachments, row++, 0, 1, 3);
    m_allAsEml = new QCheckBox(QStringLiteral("Save contacts and appointments as EML too"), this);
    grid->addWidget(m_allAsEml, row++, 0, 1, 3);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    grid->addLayout(buttons, row++, 0, 1, 3);

    // The picker starts at the typed folder; a cancel returns an empty string, which leaves the
    // box unchanged.
    m_fnChooseFolder = [this] {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Select folder to save data."), m_folder->text());
    };
    connect(m_browse, &QPushButton::clicked, this, [this] {
        const QString folder = m_fnChooseFolder ? m_fnChooseFolder() : QString();
        if (!folder.isEmpty()) m_folder->setText(folder);
    });
    connect(m_ok, &QPushButton::clicked, this, &CSaveOptionsDlg::OnOk);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_dateRange, &QCheckBox::toggled, this, &CSaveOptionsDlg::UpdateControls);
    connect(m_format, &QComboBox::currentIndexChanged, this, &CSaveOptionsDlg::UpdateControls);
    // Run once here so the enabled state matches the defaults before any SetChoice.
    UpdateControls();
}

void CSaveOptionsDlg::UpdateControls() {
    m_from->setEnabled(m_dateRange->isChecked());
    m_to->setEnabled(m_dateRange->isChecked());
    // Only the EML layout has separate .vcf and .ics files to give up.
    m_allAsEml->setEnabled(Choice().format == qv::save::Format::Eml);
}

CSaveChoice CSaveOptionsDlg::Choice() const {
    CSaveChoice c;
    c.format = static_cast<qv::save::Format>(m_format->currentData().toInt());
    // Trimming makes a box of blanks empty, so OK refuses it.
    c.strOutputFolder = m_folder->text().trimmed();
    // With the box unticked, both bounds stay empty and no date filter applies.
    if (m_dateRange->isChecked()) {
        c.from = m_from->date();
        c.to = m_to->date();
    }
    c.bAttachmentsAsFiles = m_attachments->isChecked();
    // A ticked box left over from EML is ignored for any other format.
    c.bAllAsEml = c.format == qv::save::Format::Eml && m_allAsEml->isChecked();
    return c;
}

void CSaveOptionsDlg::SetChoice(const CSaveChoice& c) {
    // A format that is not offered gives -1, and the combo keeps its current row.
    const int i = m_format->findData(static_cast<int>(c.format));
    if (i >= 0) m_format->setCurrentIndex(i);
    m_folder->setText(c.strOutputFolder);
    // Either bound ticks the box, and the other edit keeps its default. Example: only From set
    // means Choice then returns To as today.
    m_dateRange->setChecked(c.from.has_value() || c.to.has_value());
    if (c.from) m_from->setDate(*c.from);
    if (c.to) m_to->setDate(*c.to);
    m_attachments->setChecked(c.bAttachmentsAsFiles);
    m_allAsEml->setChecked(c.bAllAsEml);
    // Called directly because the toggled and index signals fire only when a value actually
    // changes.
    UpdateControls();
}

void CSaveOptionsDlg::OnOk() {
    const CSaveChoice c = Choice();
    const QFileInfo folder(c.strOutputFolder);
    // The checks run in order: empty, missing, not a folder, not writable, then dates. A broken
    // symlink passes the missing test and is reported as not a folder.
    if (c.strOutputFolder.isEmpty()) {
        m_notifier.Notice(QStringLiteral("Please select valid folder path."));
        return;
    }
    // A typed path that is wrong is named with what is wrong with it.
    if (!folder.exists() && !folder.isSymLink()) {
        m_notifier.Notice(QStringLiteral("The folder %1 does not exist. Please select an existing folder to "
                                         "save the items in.")
                              .arg(QDir::toNativeSeparators(c.strOutputFolder)));
        return;
    }
    if (!folder.isDir()) {
        m_notifier.Notice(QStringLiteral("%1 is not a folder. Please select a folder to save the items in.")
                              .arg(QDir::toNativeSeparators(c.strOutputFolder)));
        return;
    }
    if (!folder.isWritable()) {
        m_notifier.Notice(QStringLiteral("The selected folder cannot be written. Please select another folder."));
        return;
    }
    // Equal dates pass and select a single day.
    if (c.from && c.to && *c.from > *c.to) {
        m_notifier.Notice(QStringLiteral("The start date must not be after the end date."));
        return;
    }
    // Reached only when every check passed; each refusal above returns and leaves the dialog open.
    accept();
}

}  // namespace qv::ui
