# bench_install: the whole install by the install job against a shell pipeline of the usual tools.
# It is linked with settings of its own: nginx on loopback on a port fixed here (it depends on the
# build folder, so that benchmark runs of several builds on one machine do not meet) and a
# release-signing key pair made here, at configure time; the private half stays in the build
# folder and signs the benchmark's release.
if(TARGET setup_online AND COMMAND kestrano_settings)
  find_package(OpenSSL REQUIRED)
  find_package(nlohmann_json REQUIRED)

  kestrano_loopback_port(default_bench_port 10000 "")
  set(KESTRANO_INSTALL_BENCH_PORT ${default_bench_port} CACHE STRING
    "Loopback port of the nginx that bench/install starts (below the ephemeral range)")

  set(bench_key_dir ${CMAKE_CURRENT_BINARY_DIR}/install-key)
  kestrano_release_key_pair(${bench_key_dir} bench_public_key)

  kestrano_settings(kestrano_settings_install_bench
    URL "https://127.0.0.1:${KESTRANO_INSTALL_BENCH_PORT}"
    CHANNEL "stable"
    KEY "${bench_public_key}")

  add_executable(bench_install ${CMAKE_CURRENT_LIST_DIR}/install_main.cpp)
  target_link_libraries(bench_install PRIVATE setup_online kestrano_settings_install_bench
    OpenSSL::Crypto nlohmann_json::nlohmann_json)
  target_compile_definitions(bench_install PRIVATE
    KESTRANO_BENCH_RELEASE_KEY_PEM="${bench_key_dir}/private.pem")
endif()
