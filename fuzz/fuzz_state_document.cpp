// State file bytes into the loader. Whatever loads must save as a document
// that loads again and saves to the very same bytes: a value that the reader
// lets through but the writer cannot carry back shows up as a difference.
// The reading with the faster parser must equal the reference parser's, the
// show or the failure's description alike.

#include "show/state_document.h"

#include "support/saved_state.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace corvane;

namespace {

[[noreturn]] void fail(const char *what, const std::string &detail = {})
{
    std::fprintf(stderr, "state document: %s\n%s\n", what, detail.c_str());
    std::abort();
}

// What the window would save right after loading `loaded`.
ShowState as_saved(const LoadedState &loaded, const WindowGeometry &current)
{
    return test::saved_state(loaded, current);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Not copied: a read past the end of the input is a read past the end of
    // libFuzzer's exact-size buffer, which AddressSanitizer reports.
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const WindowGeometry current{10, 20, 760, 760};
    const StateReadResult first = read_state_document(bytes, current);
    // The faster parser reads exactly as the reference parser alone does.
    const StateReadResult reference = read_state_document_with_reference_parser(bytes, current);
    if (first.state.has_value() != reference.state.has_value() || first.error != reference.error)
        fail("the two parsers read the text apart",
             first.error.toStdString() + "\n----\n" + reference.error.toStdString());
    if (!first.state) {
        if (first.error.isEmpty())
            fail("an unreadable document without a description");
        return 0;
    }

    const std::string text = state_document_text(as_saved(*first.state, current));
    if (text != state_document_text(as_saved(*reference.state, current)))
        fail("the two parsers read the text apart", text);
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > 0x7e ||
            (static_cast<unsigned char>(c) < 0x20 && c != '\n'))
            fail("the saved text is not printable ASCII", text);
    }
    if (!text.empty() && text.back() == '\n')
        fail("the saved text ends with a line break", text);

    const StateReadResult second =
        read_state_document(QByteArray(text.data(), static_cast<qsizetype>(text.size())), current);
    if (!second.state)
        fail("the saved text does not load again", second.error.toStdString() + "\n" + text);
    if (second.state->events.size() != first.state->events.size())
        fail("the saved text loads with another number of events", text);
    const std::string again = state_document_text(as_saved(*second.state, current));
    if (again != text)
        fail("saving what was loaded from a saved text changes it", text + "\n----\n" + again);
    return 0;
}
