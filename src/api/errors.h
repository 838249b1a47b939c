// The fixed error kinds of the account API client. Callers test for them by
// identity (err.Is(ErrNotFound)), also through wrapping; the pages show their
// texts, so the texts are part of the interface.
#pragma once

#include "base/error.h"

namespace orv::api {

inline const Error ErrNotAuthenticated = Error::Kind("you are not authenticated");
inline const Error ErrAuthenticated = Error::Kind("you are authenticated");
inline const Error ErrIncorrectScope = Error::Kind("incorrect authentication scope");
inline const Error ErrUnauthorized = Error::Kind("unauthorized error");
inline const Error ErrForbidden = Error::Kind("forbidden error");
inline const Error ErrInput = Error::Kind("input error");
inline const Error ErrNotFound = Error::Kind("not found error");
inline const Error ErrNon200Response = Error::Kind("non 200 response error");
inline const Error ErrJSONDataParsing = Error::Kind("json data parsing error");
inline const Error ErrRequestFailed = Error::Kind("request failed");
inline const Error ErrResponseFailed = Error::Kind("response failed");

}  // namespace orv::api
