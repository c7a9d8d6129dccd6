#pragma once

#include <memory>

// A libcrypto object freed by its own free function when it goes.
template<auto Free>
struct COpenSslFree
{
    template<typename T>
    void operator()(T *object) const
    {
        Free(object);
    }
};
template<typename T, auto Free>
using OpenSslHandle = std::unique_ptr<T, COpenSslFree<Free>>;
