// The exceptions that users see as "class name" and "message".
#pragma once

#include <exception>
#include <string>
#include <string_view>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    virtual std::string_view ClassName() const { return "Exception"; }
    const std::string& Message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
    std::string_view ClassName() const override { return "EConvertError"; }
};

class EFOpenError : public Exception {
public:
    using Exception::Exception;
    std::string_view ClassName() const override { return "EFOpenError"; }
};

// A file that cannot take a logging run, though it may open: another run writes it, or it holds
// something else. Its message is the one status line that says so.
class EFileRefused : public Exception {
public:
    using Exception::Exception;
    std::string_view ClassName() const override { return "EFileRefused"; }
};

class EDivByZero : public Exception {
public:
    EDivByZero() : Exception("Division by zero") {}
    std::string_view ClassName() const override { return "EDivByZero"; }
};
