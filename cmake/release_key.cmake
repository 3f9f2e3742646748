# Helpers for the builds that talk to an update server of their own on loopback (tests, benchmarks).

# kestrano_loopback_port(var first salt): a port from first to first + 9999 that depends on the build
# folder (and salt), so that runs of several builds on one machine do not meet.
function(kestrano_loopback_port var first salt)
  string(MD5 hash "${PROJECT_BINARY_DIR}${salt}")
  string(SUBSTRING "${hash}" 0 4 hash)
  math(EXPR port "${first} + (0x${hash} % 10000)")
  set(${var} ${port} PARENT_SCOPE)
endfunction()

# kestrano_release_key_pair(dir public_var): a throw-away Ed25519 release key pair made once, at
# configure time, in `dir` (private.pem, readable only by its owner, never leaves the build folder);
# `public_var` receives the public half as standard Base64 of its 32 bytes.
function(kestrano_release_key_pair dir public_var)
  if(NOT EXISTS ${dir}/public.b64)
    file(MAKE_DIRECTORY ${dir})
    execute_process(
      COMMAND sh -c "umask 077 && openssl genpkey -algorithm ed25519 -out private.pem && openssl pkey -in private.pem -pubout -outform DER | tail -c 32 | base64 > public.b64"
      WORKING_DIRECTORY ${dir}
      RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      file(REMOVE ${dir}/public.b64)
      message(FATAL_ERROR "could not make a release key pair in ${dir}")
    endif()
  endif()
  file(READ ${dir}/public.b64 key)
  string(STRIP "${key}" key)
  set(${public_var} "${key}" PARENT_SCOPE)
endfunction()
