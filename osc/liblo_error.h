#pragma once

// Creating a liblo server with the reason for a failure. liblo reports that
// reason through an error handler that takes no user data; it runs inside the
// creating call on the creating thread, so the text is kept per thread and
// read right after the call.

#include <QString>

#include <lo/lo.h>

#include <optional>

namespace corvane {

struct LibloError
{
    int number = 0;  // liblo's error number (LO_NOPORT: the bind failed)
    QString message; // may be empty

    // The message, or "error <number>" when liblo gave none.
    QString text() const;
};

// A UDP server on `port` (decimal text; "0" lets the system pick a free port).
// Null when liblo could not create it; `error` is then what liblo reported,
// or empty when it reported nothing.
lo_server new_udp_server(const char *port, std::optional<LibloError> &error);

} // namespace corvane
