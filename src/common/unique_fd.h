// Owner of one file descriptor: closed exactly once, on every path.
#pragma once

#include <unistd.h>

#include <utility>

namespace marnu {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Leaves -1 behind, so the destructor closes nothing and the caller now has to close the
    // descriptor; moves rely on this to keep one owner.
    int release() { return std::exchange(fd_, -1); }
    // The new fd must not be the one already held: it would be closed and then kept.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    // Negative means empty, since 0 is a valid descriptor.
    int fd_ = -1;
};

}  // namespace marnu
