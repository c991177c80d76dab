// Slave login: "Login:" and "Password:", three attempts at most.
#pragma once

// 'I' when the caller gave the configured pair; 'A' after three failed
// attempts, or once the caller hung up (the slave loop ends and the line is
// hung up).
char login();
