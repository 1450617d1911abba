/*
 * Sets the library's test switches through the references its accessors return; a forcing object
 * saves the earlier choices first, so nested ones must end in reverse order.
 */
#include "testing.hpp"

#include <span>

#include <acmatch/detail/seal.hpp>

namespace acmatch::test_support {

forcing::forcing(const forced_choices& choices) : before_(detail::forced()) { detail::forced() = choices; }

forcing::~forcing() { detail::forced() = before_; }

void force(const forced_choices& choices) { detail::forced() = choices; }

void set_node_storage(node_storage storage) noexcept { detail::storage_for_new_pools().store(storage); }

void reseal_bytes(std::string& bytes) {
    // Shorter strings stay unchanged.
    if (bytes.size() >= 48) detail::seal(std::span<char>(bytes.data(), bytes.size()));
}

}  // namespace acmatch::test_support
