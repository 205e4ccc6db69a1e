// "Find in pak...": asks for a name pattern and whether it is matched
// against the full name. The dialog only asks; whoever shows it searches
// with Pattern() and FullName() after OK.
#pragma once

#include <QByteArray>
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

class TFindForm : public QDialog {
    Q_OBJECT
public:
    explicit TFindForm(QWidget* Parent);

    // The pattern as bytes (names are bytes; typed text is UTF-8).
    QByteArray Pattern() const;
    bool FullName() const;

    QLineEdit* PatternEdit = nullptr;
    QCheckBox* FullNameCheck = nullptr;  // "match the full name"
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
};
