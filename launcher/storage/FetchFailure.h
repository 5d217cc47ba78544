#pragma once
// What a fetch that ended with a status other than 200 says about the object.
#include <string_view>

namespace korvan::storage {

// True when the answer is about the service or the request, not the object:
// the service failed or was busy, or it refused how we asked (a clock out of
// step, a key or signature it rejects, a bucket it does not find or that
// answers elsewhere, a request it gave up waiting for). Such a
// failure says nothing about the object, so a later run may well succeed, and
// the row must not be passed over for good. `errorBody` is the start of the
// error document the storage sent with the status.
bool WorthRetrying(int statusCode, std::string_view errorBody);

// The <Code> of a storage error document; "" when there is none.
std::string_view ErrorCode(std::string_view errorBody);

}  // namespace korvan::storage
