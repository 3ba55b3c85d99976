#pragma once
// The record form's controls and state as a user meets them: found by their names on the
// form and read from what it shows.

#include "core/contact_entry.h"
#include "screens/add_edit_contact_sheet.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include <optional>

namespace recordstest {

using namespace Qt::StringLiterals;

inline QLineEdit* inputOf(const AddEditContactSheet* sheet)
{
    return sheet->findChild<QLineEdit*>(u"recordInput"_s);
}
inline QComboBox* countrySelectorOf(const AddEditContactSheet* sheet)
{
    return sheet->findChild<QComboBox*>(u"countrySelector"_s);
}
inline QPushButton* saveButtonOf(const AddEditContactSheet* sheet)
{
    return sheet->findChild<QPushButton*>(u"saveRecord"_s);
}
inline QToolButton* closeButtonOf(const AddEditContactSheet* sheet)
{
    return sheet->findChild<QToolButton*>(u"closeSheet"_s);
}
inline QWidget* coverOf(const AddEditContactSheet* sheet)
{
    return sheet->findChild<QWidget*>(u"savingCover"_s);
}
inline QLabel* errorLabelOf(const AddEditContactSheet* sheet)
{
    return sheet->findChild<QLabel*>(u"errorText"_s);
}
// The kind segments, in the order of allContactTypes.
inline QList<QPushButton*> segmentsOf(const AddEditContactSheet* sheet)
{
    QList<QPushButton*> found;
    for (ContactType type : allContactTypes)
        found.append(sheet->findChild<QPushButton*>(u"kind:"_s + contactTypeName(type)));
    return found;
}

// The kind whose segment is checked.
inline std::optional<ContactType> selectedTypeOf(const AddEditContactSheet* sheet)
{
    for (ContactType type : allContactTypes) {
        auto* segment = sheet->findChild<QPushButton*>(u"kind:"_s + contactTypeName(type));
        if (segment && segment->isChecked()) return type;
    }
    return std::nullopt;
}
// The country chosen in the selector.
inline QString selectedCountryOf(const AddEditContactSheet* sheet)
{
    return countrySelectorOf(sheet)->currentData().toString();
}
// The red text under the input, or nothing while it is hidden.
inline std::optional<QString> errorShownOf(const AddEditContactSheet* sheet)
{
    const QLabel* label = errorLabelOf(sheet);
    if (label->isHidden()) return std::nullopt;
    return label->text();
}
// A save is under way while the cover is up.
inline bool savingOf(const AddEditContactSheet* sheet)
{
    return !coverOf(sheet)->isHidden();
}

} // namespace recordstest
