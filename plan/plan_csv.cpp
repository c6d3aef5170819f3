/*
 * Turns CSV bytes into plan segments, or into one error and no segments. The file reader hands its
 * bytes to the parser, which decodes them, splits the text into records and checks those in order,
 * returning at the first one that does not fit. Each record carries the line it began on, since a
 * quoted field may span lines and a record's index would not tell which line to report. Nothing is
 * kept between calls.
 */
#include "plan/plan_csv.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringList>

namespace corvane {

namespace {

struct CsvRecord
{
    int line = 0; // where the record begins, from 1
    QStringList fields;
};

struct CsvSplit
{
    std::vector<CsvRecord> records;
    std::optional<int> unclosed_quote_line;
};

// Splits the text into records: a field in double quotes may hold commas,
// doubled quotes and line breaks; a quote inside an unquoted field is kept as
// it is. Blank lines give no record.
CsvSplit split_csv(const QString &text)
{
    CsvSplit split;
    int line = 1;
    CsvRecord record{line, {}};
    QString field;
    bool quoted = false;     // inside a quoted field
    bool any = false;        // the record has a character, a comma or quotes
    bool was_quoted = false; // the field began with a quote
    const auto end_field = [&] {
        record.fields.append(field);
        field.clear();
        was_quoted = false;
    };
    const auto end_record = [&] {
        if (any) {
            end_field();
            split.records.push_back(record);
        }
        field.clear();
        was_quoted = false;
        any = false;
        record = CsvRecord{line, {}};
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote stands for one and both are consumed here; a lone one closes the
                // field. Text after the closing quote is still appended, so "a"b reads as ab.
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field.append(c);
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // CR LF inside quotes counts once, by its LF, and both characters stay in the
                // field.
                if (c == QLatin1Char('\n'))
                    ++line;
                field.append(c);
            }
            continue;
        }
        if (c == QLatin1Char('"') && field.isEmpty() && !was_quoted) {
            quoted = true;
            was_quoted = true;
            any = true;
        } else if (c == QLatin1Char(',')) {
            end_field();
            any = true;
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                   text[i + 1] == QLatin1Char('\n')) {
            continue; // the LF ends the line
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            ++line;
            end_record();
        } else {
            field.append(c);
            any = true;
        }
    }
    if (quoted) {
        split.unclosed_quote_line = record.line;
        return split;
    }
    // Takes in a last line that has no line break; after a final break nothing is pending and no
    // record is added.
    end_record();
    return split;
}

bool is_blank(const QStringList &fields)
{
    for (const QString &field : fields) {
        if (!field.trimmed().isEmpty())
            return false;
    }
    return true;
}

} // namespace

PlanCsvReading parse_plan_csv(const QByteArray &bytes)
{
    PlanCsvReading reading;
    const auto fail = [&](int line, const QString &what) {
        reading.segments.clear();
        reading.error_line = line;
        // The message goes in with the last arg(), so a percent sign and digit quoted from the
        // file are not taken for a place marker.
        reading.error = line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(what) : what;
        return reading;
    };
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding runs when the result becomes a QString, so hasError() has to be asked after
    // this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return fail(0, QStringLiteral("the file is not UTF-8 text"));
    // A mark left in the text would become part of the first field and keep a quote after it from
    // opening a quoted field.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const CsvSplit split = split_csv(text);
    if (split.unclosed_quote_line)
        return fail(*split.unclosed_quote_line, QStringLiteral("a quoted field is never closed"));

    bool first = true;
    for (const CsvRecord &record : split.records) {
        if (is_blank(record.fields))
            continue;
        QStringList fields = record.fields;
        // Spreadsheets pad rows with empty columns.
        while (fields.size() > 3 && fields.back().trimmed().isEmpty())
            fields.removeLast();
        const auto kind = fields.size() > 1 ? parse_segment_kind(fields[1]) : std::nullopt;
        const auto length = fields.size() > 2 ? parse_segment_length(fields[2]) : std::nullopt;
        // A first row where just one of the two reads is taken as a segment with a mistake and
        // reported below, not skipped as a header.
        if (first && !kind && !length) {
            first = false;
            continue; // a header
        }
        first = false;
        // Past this check the three fields can be indexed. A row of five columns with the last two
        // empty has been cut to three by now, while an empty third column is kept and fails as a
        // length.
        if (fields.size() != 3)
            return fail(record.line,
                        QStringLiteral("%1 columns, not the three of name, act or interval, length")
                            .arg(fields.size()));
        const auto name = plan_segment_name(fields[0]);
        if (!name)
            return fail(record.line, QStringLiteral("no name, a name longer than %1, or one "
                                                    "holding \"|\"")
                                         .arg(MAX_SEGMENT_NAME_LENGTH));
        if (!kind)
            return fail(
                record.line,
                QStringLiteral("\"%1\" is neither act nor interval").arg(fields[1].trimmed()));
        if (!length)
            return fail(record.line, QStringLiteral("the length \"%1\" is not mm:ss or h:mm:ss")
                                         .arg(fields[2].trimmed()));
        if (reading.segments.size() >= MAX_PLAN_SEGMENTS)
            return fail(record.line,
                        QStringLiteral("more than %1 segments").arg(MAX_PLAN_SEGMENTS));
        reading.segments.push_back({*name, *kind, *length});
    }
    if (reading.segments.empty())
        return fail(0, QStringLiteral("the file holds no segments"));
    return reading;
}

PlanCsvReading read_plan_csv_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        PlanCsvReading reading;
        reading.error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return reading;
    }
    // One byte more than the limit is asked for, so an oversized file shows without being read
    // whole: 262,144 bytes pass, 262,145 do not.
    const QByteArray bytes = file.read(MAX_PLAN_CSV_BYTES + 1);
    if (bytes.size() > MAX_PLAN_CSV_BYTES) {
        PlanCsvReading reading;
        reading.error = QStringLiteral("%1 is too large for a plan").arg(path);
        return reading;
    }
    return parse_plan_csv(bytes);
}

} // namespace corvane
