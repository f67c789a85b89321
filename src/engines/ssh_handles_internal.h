// Move-only owners of libssh handles, shared by the SSH login and the tunnel.
#pragma once

#include <libssh/libssh.h>

#include <memory>

namespace db {

struct SshSessionCloser {
    void operator()(ssh_session session) const {
        ssh_disconnect(session);
        ssh_free(session);
    }
};
struct SshChannelCloser {
    void operator()(ssh_channel channel) const {
        ssh_channel_close(channel);
        ssh_channel_free(channel);
    }
};
struct SshKeyFreer {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
struct SshStringFreer {
    void operator()(char* text) const { ssh_string_free_char(text); }
};

using SshSessionPtr = std::unique_ptr<ssh_session_struct, SshSessionCloser>;
using SshChannelPtr = std::unique_ptr<ssh_channel_struct, SshChannelCloser>;
using SshKeyPtr = std::unique_ptr<ssh_key_struct, SshKeyFreer>;
using SshText = std::unique_ptr<char, SshStringFreer>;

}  // namespace db
