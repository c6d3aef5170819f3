/*
 * Carries a liblo failure out of its callback through a thread-local slot that new_udp_server
 * empties before creating the server and reads after.
 */
#include "osc/liblo_error.h"

#include <utility>

namespace corvane {

namespace {

thread_local std::optional<LibloError> captured;

void capture(int number, const char *message, const char * /*where*/)
{
    captured = LibloError{number, message != nullptr ? QString::fromLocal8Bit(message) : QString()};
}

} // namespace

QString LibloError::text() const
{
    return message.isEmpty() ? QStringLiteral("error %1").arg(number) : message;
}

lo_server new_udp_server(const char *port, std::optional<LibloError> &error)
{
    captured.reset();
    const lo_server server = lo_server_new_with_proto(port, LO_UDP, capture);
    // Success clears `error` too, so a value from the caller's earlier attempt cannot linger.
    error = server == nullptr ? std::exchange(captured, std::nullopt) : std::nullopt;
    return server;
}

} // namespace corvane
