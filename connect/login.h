// Slave login: "Login:" and "Password:" until the configured pair is given.
#pragma once

char login();  // 'I'
