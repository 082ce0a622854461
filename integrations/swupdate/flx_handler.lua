-- SWUpdate's image handler "flx": an image written onto an MTD partition
-- (raw NOR flash) by flx, which erases only the blocks the image needs,
-- reads every chunk back and refuses an image that doesn't fit before
-- anything is erased. An image of sw-description:
--   { filename = "linux.bin"; type = "flx"; device = "linux"; sha256 = "..."; }
-- device (else mtdname) is the name flx looks up: a label of /proc/mtd,
-- mtdN or a path. swupdate_handlers.lua loads it: require("flx_handler").

local swupdate = require("swupdate")

-- SWUpdate's log functions take a format and its arguments
-- (string.format): outside text (flx's lines hold the device's name) is
-- only ever an argument.
local function info(text)
    swupdate.info("%s", text)
end
local function failure(format, ...)
    swupdate.error("%s", string.format(format, ...))
end

-- A word for sh -c, in single quotes: inside them only the quote itself is
-- special, and it is written as '\''.
local function quoted(word)
    return "'" .. word:gsub("'", "'\\''") .. "'"
end

-- The image's bytes that a count line of flx -v stands for: N is what was
-- written before the chunk of at most 1024 bytes it reports.
local chunk = 1024

local function flx(image)
    -- flx takes its words as they come: one that starts with "-" would be
    -- read as an option, an empty one is the path "", and one with a
    -- control character (a newline) can't match in flx's lookup, line by
    -- line in /proc/mtd. Those are refused before anything is copied or
    -- run; the rest goes to the shell quoted.
    local device = image.device
    if device == nil or device == "" then
        device = image.mtdname
    end
    if device == nil or device == "" or device:find("^%-") or device:find("%c") then
        failure("flx: refusing the device %q of %s: flx would not read it as a device name",
                device or "", tostring(image.filename))
        return 1
    end

    -- A regular file, so that flx measures it against the partition before
    -- the first erase; copy2file checks the image's sha256 on the way. The
    -- name is the handler's own: nothing of sw-description goes into a path.
    local dir = swupdate.tmpdir()
    if dir:sub(-1) ~= "/" then
        dir = dir .. "/"
    end
    local file, errors = dir .. "flx-image", dir .. "flx-image.err"
    local failed, why = image:copy2file(file)
    if failed ~= 0 then
        failure("flx: could not copy %s out: %s", tostring(image.filename), tostring(why))
        os.remove(file)
        return 1
    end
    local f = io.open(file, "rb")
    local size = f and f:seek("end") or 0
    if f then
        f:close()
    end

    -- -q: the status lines without the marks, which are for a terminal;
    -- -v: a byte count on stdout after each chunk, read here as it comes
    -- (flx flushes it) and turned into SWUpdate's progress. The status and
    -- error lines (stderr) go to SWUpdate's log once flx is done.
    local run = io.popen("exec flx -q -v write " .. quoted(file) .. " " .. quoted(device) .. " 2>" .. quoted(errors))
    local shown = -1
    for line in run:lines() do
        local n = line:match("^%d+$") and tonumber(line)
        if n and size > 0 then
            local percent = math.min(n + chunk, size) * 100 // size
            if percent ~= shown then
                swupdate.progress_update(percent)
                shown = percent
            end
        else
            info(line)
        end
    end
    local _, how, status = run:close()
    local e = io.open(errors, "r")
    if e then
        for line in e:lines() do
            info(line)
        end
        e:close()
    end
    os.remove(errors)
    os.remove(file)
    if how ~= "exit" or status ~= 0 then
        failure("flx: writing %s to %s failed (%s %s)", tostring(image.filename), device,
                tostring(how), tostring(status))
        return 1
    end
    return 0
end

swupdate.register_handler("flx", flx, swupdate.HANDLER_MASK.IMAGE_HANDLER)
