// Slave login: "Login:" and "Password:", three attempts at most.
#pragma once

// 'I' when the caller gave the configured pair; 'A' when the login failed
// (three refused answers, a prompt the caller did not answer, a caller that
// hung up), with the cause named for the call's summary: the slave loop
// ends and the line is hung up.
char login();
