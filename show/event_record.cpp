/*
 * Classifies a hidden field by the type its QVariant holds, not by what it could convert to, so
 * the text "12" is not a number.
 */
#include "show/event_record.h"

namespace corvane {

bool is_integer_field(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    // An invalid QVariant, a field the row lacks, ends here too.
    default:
        return false;
    }
}

bool is_numeric_field(const QVariant &value)
{
    return is_integer_field(value) || value.typeId() == QMetaType::Double ||
           value.typeId() == QMetaType::Float;
}

} // namespace corvane
