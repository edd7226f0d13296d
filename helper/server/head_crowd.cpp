// The crowd of unfinished heads: members in arrival order behind a mutex; a push-out is a cancel
// posted to the member's strand, where only its own place can have let go of the socket.

#include "helper/server/head_crowd.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>

namespace norva {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Touched on the member's strand only.
struct HeadCrowd::Target {
    tcp::socket* socket = nullptr;
    bool pushed_out = false;
};

struct HeadCrowd::Shared {
    struct Member {
        std::uint64_t id;
        asio::any_io_executor strand;
        std::shared_ptr<Target> target;
    };

    explicit Shared(std::size_t limit) : bound(std::max<std::size_t>(limit, 1)) {}

    const std::size_t bound;
    mutable std::mutex mutex;
    std::uint64_t next_id = 1;
    std::deque<Member> members;  // oldest first
};

namespace {

void push_out(HeadCrowd::Shared::Member member) {
    asio::post(member.strand, [target = std::move(member.target)] {
        target->pushed_out = true;
        if (target->socket) {
            boost::system::error_code ignored;
            target->socket->cancel(ignored);
        }
    });
}

}  // namespace

std::size_t unfinished_head_bound(std::optional<std::size_t> descriptors) {
    if (!descriptors) {
        return UNFINISHED_HEAD_BOUND;
    }
    return std::clamp(*descriptors / 2, UNFINISHED_HEAD_FLOOR, UNFINISHED_HEAD_BOUND);
}

HeadCrowd::HeadCrowd(std::size_t bound) : shared_(std::make_shared<Shared>(bound)) {}

HeadCrowd::~HeadCrowd() = default;

HeadCrowd::Place HeadCrowd::join(tcp::socket& socket) {
    Place place;
    place.crowd_ = shared_;
    place.target_ = std::make_shared<Target>();
    place.target_->socket = &socket;
    std::vector<Shared::Member> out;
    {
        const std::scoped_lock lock(shared_->mutex);
        place.id_ = shared_->next_id++;
        while (shared_->members.size() >= shared_->bound) {
            out.push_back(std::move(shared_->members.front()));
            shared_->members.pop_front();
        }
        shared_->members.push_back({place.id_, socket.get_executor(), place.target_});
    }
    for (auto& member : out) {
        push_out(std::move(member));
    }
    return place;
}

std::size_t HeadCrowd::size() const {
    const std::scoped_lock lock(shared_->mutex);
    return shared_->members.size();
}

HeadCrowd::Place::Place(Place&& other) noexcept
    : crowd_(std::move(other.crowd_)), target_(std::move(other.target_)), id_(other.id_) {}

HeadCrowd::Place& HeadCrowd::Place::operator=(Place&& other) noexcept {
    if (this != &other) {
        leave();
        crowd_ = std::move(other.crowd_);
        target_ = std::move(other.target_);
        id_ = other.id_;
    }
    return *this;
}

HeadCrowd::Place::~Place() {
    leave();
}

void HeadCrowd::Place::leave() noexcept {
    if (!crowd_) {
        return;
    }
    {
        const std::scoped_lock lock(crowd_->mutex);
        std::erase_if(crowd_->members, [this](const Shared::Member& m) { return m.id == id_; });
    }
    // A push-out already on its way finds no socket.
    target_->socket = nullptr;
    target_.reset();
    crowd_.reset();
}

void HeadCrowd::Place::follow(tcp::socket& socket) {
    if (target_) {
        target_->socket = &socket;
    }
}

bool HeadCrowd::Place::pushed_out() const {
    return target_ && target_->pushed_out;
}

}  // namespace norva
