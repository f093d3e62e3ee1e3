// Work storage of a tracker that grows to what its frames need and is never
// shrunk: elements are left unset, so pages that a frame never reaches are
// never touched, and growing gives up the old contents.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace velmora {

template <class T>
class GrowingArray {
    static_assert(std::is_trivially_default_constructible_v<T>, "elements are left unset");

public:
    // Room for at least count elements; false (and the array as it was) when
    // memory runs out.
    bool reserve(std::size_t count)
    {
        if (count <= capacity_) return true;
        std::unique_ptr<T[]> grown(new (std::nothrow) T[count]);
        if (!grown) return false;
        data_     = std::move(grown);
        capacity_ = count;
        return true;
    }

    T       *data() { return data_.get(); }
    const T *data() const { return data_.get(); }
    std::size_t capacity() const { return capacity_; }
    T       &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }

private:
    std::unique_ptr<T[]> data_;
    std::size_t          capacity_ = 0;
};

}  // namespace velmora
