// The engine's error types and the result type every engine operation
// returns. Engine code never throws for data problems: it returns a QorError,
// which the binding layer turns into a ValueError carrying the kind's prefix,
// or, for the supervisor's checks of what a user wrote (rules, nets, guards),
// a Rejection, whose text is the whole ValueError message.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace qor {

enum class ErrorKind {
    InvalidDimension,
    SingularMatrix,
    IntegrationDiverged,
    InvalidConfig,
    BoundaryViolation,
    // The call was asked to stop (Ctrl-C); the binding layer raises the
    // pending Python exception instead of a ValueError.
    Interrupted,
};

// Prefix of the display form, e.g. "invalid dimension: ".
std::string_view error_prefix(ErrorKind kind) noexcept;

struct QorError {
    ErrorKind kind;
    std::string message;

    // Prefix followed directly by the message text.
    std::string display() const;

    static QorError invalid_dimension(std::string m) { return {ErrorKind::InvalidDimension, std::move(m)}; }
    static QorError singular_matrix(std::string m) { return {ErrorKind::SingularMatrix, std::move(m)}; }
    static QorError integration_diverged(std::string m) { return {ErrorKind::IntegrationDiverged, std::move(m)}; }
    static QorError invalid_config(std::string m) { return {ErrorKind::InvalidConfig, std::move(m)}; }
    static QorError boundary_violation(std::string m) { return {ErrorKind::BoundaryViolation, std::move(m)}; }
    static QorError interrupted() { return {ErrorKind::Interrupted, "interrupted"}; }
};

// A failed check whose message is complete as it stands, without a kind
// prefix.
struct Rejection {
    std::string message;
};

// Either a value or an error (a QorError unless stated). Construct from
// either; test with ok() or bool.
template <class T, class E = QorError>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }

    E& error() & { assert(!ok()); return std::get<1>(v_); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Success without a value.
struct Ok {};
using Status = Result<Ok>;
inline Status ok_status() { return Ok{}; }

}  // namespace qor

// Propagate a failed Result/Status from the enclosing function, which must
// itself return a Result or Status.
#define QOR_TRY(expr)                                         \
    do {                                                      \
        auto&& qor_try_result_ = (expr);                      \
        if (!qor_try_result_.ok())                            \
            return std::move(qor_try_result_).error();        \
    } while (0)
