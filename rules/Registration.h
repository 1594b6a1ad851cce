#pragma once

// The application's registration with the service (v1): the one place the program, the stand-in
// service and the tests take it from.
inline constexpr const char* kClientId = "7305518260094417723";
inline constexpr const char* kClientSecret =
    "9c1e5a0f3b7d24e68a0c51f9d3b2e7a4610fd8c5b93e2a7d04c6f1b8e5a3d920";
inline constexpr const char* kScope = "read_public,write_public";
