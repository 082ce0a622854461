-- SWUpdate loads this file from Lua's path when it starts
-- (require("swupdate_handlers")). A site that has a swupdate_handlers.lua
-- of its own adds this line to it instead.
require("flx_handler")
