// The connections that hold a descriptor without having proved anything, at most so many at
// once: those still sending the head of a request, pairing and probe links, and MCP connections
// while they wait for a request's head or have one refused by the gate. A newcomer past the
// bound ends the oldest,
// so that peers which trickle their heads, never send a code or never read their answers cannot
// take every descriptor and lock a page or an agent out. Used by the listener's connections and
// the MCP endpoint, from any worker; each connection's own part runs on its strand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

namespace norva {

// Far more than pages and agents open at once, and no more than half the descriptors a process
// may have: the others serve the links, the files and the system's own.
inline constexpr std::size_t UNFINISHED_HEAD_BOUND = 4096;
inline constexpr std::size_t UNFINISHED_HEAD_FLOOR = 64;

// The bound for a process that may have `descriptors` open, or no set number.
std::size_t unfinished_head_bound(std::optional<std::size_t> descriptors);

class HeadCrowd {
public:
    struct Shared;
    struct Target;

    // One connection's membership; it leaves when this ends. Lives on the connection's strand,
    // and never longer than the socket it names.
    class Place {
    public:
        Place() = default;
        Place(Place&& other) noexcept;
        Place& operator=(Place&& other) noexcept;
        ~Place();

        void leave() noexcept;
        // The socket has moved to `socket`.
        void follow(boost::asio::ip::tcp::socket& socket);
        // True once newer connections pushed this one out; what waited on its socket was
        // cancelled then.
        [[nodiscard]] bool pushed_out() const;

    private:
        friend class HeadCrowd;
        std::shared_ptr<Shared> crowd_;
        std::shared_ptr<Target> target_;
        std::uint64_t id_ = 0;
    };

    explicit HeadCrowd(std::size_t bound = UNFINISHED_HEAD_BOUND);
    ~HeadCrowd();
    HeadCrowd(const HeadCrowd&) = delete;
    HeadCrowd& operator=(const HeadCrowd&) = delete;

    // Called on the socket's strand.
    [[nodiscard]] Place join(boost::asio::ip::tcp::socket& socket);

    [[nodiscard]] std::size_t size() const;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace norva
