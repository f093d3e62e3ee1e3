// The text of a handle's last failure, kept in the handle so that reporting
// an error never allocates or prints.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdio>

namespace velmora {

class ErrorText {
public:
    // Keeps the formatted text and returns status, for `return error.fail(...)`.
    __attribute__((format(printf, 3, 4))) int fail(int status, const char *format, ...)
    {
        va_list values;
        va_start(values, format);
        std::vsnprintf(text_.data(), text_.size(), format, values);
        va_end(values);
        return status;
    }

    const char *text() const { return text_.data(); }

private:
    std::array<char, 256> text_{};
};

}  // namespace velmora
