-- Ardour's own engine (headless, "None (Dummy)" backend with sine inputs) runs Vesperly
-- on a strict-I/O mono track and a stereo track, each next to the same track without it.
-- One session and export per pair: the track with Vesperly sends one of its channels to
-- the left of the master bus, its twin the same input's channel to the right (hard pans),
-- so the two channels of the export must match bit for bit.
--   ardour7-lua mono_and_stereo_export.lua SCRATCH_DIR PRESET_UUID mono|stereo [VST3|LV2]
local dir, preset, which, format = arg[1], arg[2], arg[3], arg[4] or "VST3"
-- Ardour names a VST3 plug-in by its name, an LV2 one by its URI.
local plugin_id = format == "LV2" and "https://halvorn.audio/plugins/vesperly" or "Vesperly"
-- Flush each line: a crash of the engine must not swallow what came before it.
local _print = print
print = function (...) _print (...); io.stdout:flush () end
local seconds = 2
local rate = 48000

AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:set_device_name ("Sine Wave")
assert (create_session (dir .. "/session-" .. which, "vesperly", rate), "no session")

local nogroup = PBD.GroupControlDisposition.NoGroup

-- inputs: the capture port feeding each of the track's inputs; pan: 0 hard left, 1 hard right.
local function new_track (name, inputs, with_vesperly, pan)
	local channels = #inputs
	local t = Session:new_audio_track (channels, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
	                                   ARDOUR.TrackMode.Normal, false):front ()
	t:set_strict_io (true)
	for c = 1, channels do
		t:input ():audio (c - 1):connect ("system:capture_" .. inputs[c])
	end
	t:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, nogroup)
	if with_vesperly then
		local p = ARDOUR.LuaAPI.new_plugin (Session, plugin_id, ARDOUR.PluginType[format], "")
		assert (not p:isnil (), "Vesperly is not in Ardour's plug-in cache")
		assert (t:add_processor_by_index (p, 0, nil, true) == 0, "Vesperly was not added")
		local insert = t:nth_plugin (0):to_insert ()
		print (string.format ("Ardour's insert of Vesperly on %s: %d in, %d out", name, insert:input_streams ():n_audio (),
		                      insert:output_streams ():n_audio ()))
	end
	-- A mono track's panner places it, a stereo track's balances it.
	t:pan_azimuth_control ():set_value (pan, nogroup)
	print (string.format ("track %s: %d in, strict I/O %s, Vesperly %s", name, t:n_inputs ():n_audio (),
	                      tostring (t:strict_io ()), tostring (with_vesperly)))
	return t
end

local pair
if which == "mono" then
	pair = { name = "mono", tracks = { new_track ("mono with", { 1 }, true, 0), new_track ("mono without", { 1 }, false, 1) } }
else
	-- Vesperly's right channel against the plain track's left, both fed from capture 2.
	pair = { name = "stereo", tracks = { new_track ("stereo with", { 1, 2 }, true, 1), new_track ("stereo without", { 2, 1 }, false, 0) } }
end

local e = Session:simple_export ()
e:set_name (pair.name)
e:set_folder (dir .. "/export/" .. pair.name)
e:set_range (0, seconds * rate)
assert (e:set_preset (preset), "export preset not found")
assert (e:run_export (), "export of " .. pair.name .. " failed")

close_session ()

-- Reads a 32-bit float stereo WAV export; returns the two channels as arrays of raw words.
local function read_export (folder, name)
	-- Named after the export's label or its time span, depending on the preset.
	local f = io.open (folder .. "/" .. name .. ".wav", "rb") or io.open (folder .. "/export.wav", "rb")
	assert (f, "no export in " .. folder)
	local data = f:read ("a")
	f:close ()
	local pos, left, right = 13, {}, {}
	while pos + 8 <= #data do
		local id, size = string.unpack ("<c4I4", data, pos)
		if id == "data" then
			for i = pos + 8, pos + 7 + size - 7, 8 do
				local l, r = string.unpack ("<I4I4", data, i)
				left[#left + 1], right[#right + 1] = l, r
			end
			return left, right
		end
		pos = pos + 8 + size + (size % 2)
	end
	error ("no audio in the export in " .. folder)
end

local function rms (words)
	local sum = 0
	for _, w in ipairs (words) do
		local x = string.unpack ("<f", string.pack ("<I4", w))
		sum = sum + x * x
	end
	return math.sqrt (sum / math.max (1, #words))
end

local left, right = read_export (dir .. "/export/" .. pair.name, pair.name)
local with, without = left, right
if pair.name == "stereo" then with, without = right, left end
local differing = 0
for i = 1, #with do
	if with[i] ~= without[i] then differing = differing + 1 end
end
local rms_with, rms_without = rms (with), rms (without)
print (string.format ("%s track: %d samples, RMS with Vesperly %.6f, without %.6f, %d samples differ",
                      pair.name, #with, rms_with, rms_without, differing))
if rms_without <= 0.01 then
	-- The track without Vesperly carries no signal either: the engine did not run the
	-- session's inputs, so this run says nothing about the plug-in (no verdict).
	print ("ardour " .. pair.name .. ": no signal on the reference track")
	return
end
local pass = differing == 0 and #with >= seconds * rate
print ("ardour " .. pair.name .. ": " .. (pass and "PASS" or "FAIL"))
