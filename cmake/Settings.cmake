# Built-in defaults of the settings an installation provides. An installation
# settings file beside the executable and ORVANTA_* environment variables
# override them at run time. Secrets are never given a default here.
set(ORV_DEFAULT_API_BASE "https://api.orvanta.industries" CACHE STRING "Account and publishing API base address")
set(ORV_DEFAULT_CDN_BASE "https://cdn.orvanta.industries" CACHE STRING "Content-delivery base address (without /v1)")
set(ORV_DEFAULT_RELEASE_FEED_BASE "https://releases.orvanta.industries" CACHE STRING "Launcher release-feed base address")
# Comma-separated Ed25519 public keys (32 bytes each, standard base64) that
# may sign the release feed; empty: the feed is taken unsigned.
set(ORV_DEFAULT_RELEASE_KEYS "" CACHE STRING "Trusted release-feed signing keys")
# A launcher download that lists no size may still not grow without end.
set(ORV_UPDATE_MAX_BYTES "536870912" CACHE STRING "Largest launcher download accepted, in bytes")
set(ORV_DEFAULT_TERMS_URL "https://orvanta.industries/terms" CACHE STRING "Terms-of-service page")
set(ORV_DEFAULT_RESET_PASSWORD_URL "https://orvanta.industries/account/reset-password" CACHE STRING "Account site page where a forgotten password is reset")
set(ORV_DEFAULT_GARDEN_A "" CACHE STRING "Hosting agent address (host:port) of garden A")
set(ORV_DEFAULT_GARDEN_B "" CACHE STRING "Hosting agent address (host:port) of garden B")
set(ORV_DEFAULT_GARDEN_A_LABEL "Test box A" CACHE STRING "What the server manager page calls hosting agent A")
set(ORV_DEFAULT_GARDEN_B_LABEL "Test box B" CACHE STRING "What the server manager page calls hosting agent B")
