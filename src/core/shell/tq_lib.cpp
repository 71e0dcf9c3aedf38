// The script library the Lua state runs once at creation: utilities for
// scripts, templates ("${expr}", "${expr:spec}"), the shell notation of
// breakpoint conditions and logpoint messages ($name, &&, ||, !=, !), and
// the terminal's command-line grammar (tq.classify, tq.shell_line,
// tq.needs_continuation). It only uses the module functions of tq and Lua's
// standard library (the debug library as `luadebug`).
#include "core/shell/tq_lua_internal.h"

const char tq_lua_lib[] = R"lua(
local tq = tq
local G = _G
local none = tq.none
local QUIT, INTERRUPT = tq.quit_signal, tq.interrupt_signal
local REGISTRY = luadebug.getregistry()
local MAP, ERROR = REGISTRY["tq.map"], REGISTRY["tq.error"]
local type, tostring, pcall, error, load, rawget = type, tostring, pcall, error, load, rawget
local getmetatable, setmetatable, next, select = getmetatable, setmetatable, next, select
local format, concat, mathtype = string.format, table.concat, math.type

-- The quit and interrupt signals always end the whole script.
local function pass_signal(e)
  if e == QUIT or e == INTERRUPT then error(e, 0) end
end

-- Linear in the length of s: a pattern with "(.-)%s*$" goes back over each
-- run of inner white space once per character of it.
local function trim(s)
  local first = s:find("%S")
  return first and s:match(".*%S", first) or ""
end

---------------------------------------------------------------- utilities

function tq.try(fn, fallback)
  local ok, r = pcall(fn)
  if ok then return r end
  pass_signal(r)
  if type(fallback) == "function" then return fallback(r) end
  return fallback
end

function tq.ok(fn)
  local ok, r = pcall(fn)
  if not ok then pass_signal(r) end
  return ok
end

function tq.truthy(fn)
  local ok, r = pcall(fn)
  if not ok then
    pass_signal(r)
    return false
  end
  if r == nil or r == false or r == 0 or r == "" or r == none then return false end
  if type(r) == "table" and next(r) == nil then return false end
  return true
end

function tq.hex(v, width)
  return format("%0" .. (width or 8) .. "x", v)
end

function tq.errtext(e)
  return tostring(e)
end

function tq.contains(haystack, needle)
  if type(haystack) == "table" then
    for _, v in ipairs(haystack) do
      if v == needle then return true end
    end
    return false
  end
  if type(haystack) == "string" then
    return haystack:find(tostring(needle), 1, true) ~= nil
  end
  return false
end

function tq.is_none(v)
  return v == nil or v == none
end

---------------------------------------------------------------- value text

local function is_sequence(t)
  local n, count = #t, 0
  for k in next, t do
    if mathtype(k) ~= "integer" or k < 1 or k > n then return false end
    count = count + 1
  end
  return count == n
end

local function quote(s)
  return (format("%q", s):gsub("\\\n", "\\n"))
end

local function json(v)
  if v == nil or v == none then return "null" end
  local kind = type(v)
  if kind == "string" then return quote(v) end
  if kind ~= "table" or getmetatable(v) == ERROR then return tostring(v) end
  local parts = {}
  if getmetatable(v) ~= MAP and is_sequence(v) then
    for i = 1, #v do parts[i] = json(v[i]) end
    return "[" .. concat(parts, ",") .. "]"
  end
  for k, x in pairs(v) do
    parts[#parts + 1] = quote(tostring(k)) .. ":" .. json(x)
  end
  return "{" .. concat(parts, ",") .. "}"
end

function tq.str(v)
  if v == nil or v == none then return "" end
  if type(v) ~= "table" or getmetatable(v) == ERROR then return tostring(v) end
  if getmetatable(v) ~= MAP and is_sequence(v) then
    local parts = {}
    for i = 1, #v do parts[i] = tq.str(v[i]) end
    return "[" .. concat(parts, ", ") .. "]"
  end
  return json(v)
end
MAP.__tostring = tq.str

---------------------------------------------------------------- templates

-- Calls visit(c, i) for each character of s from i that stands outside
-- quoted strings (single or double quotes, backslash escapes inside them);
-- answers the index of the first for which visit answers true.
local function scan_unquoted(s, i, visit)
  local quote_char, n = nil, #s
  while i <= n do
    local c = s:sub(i, i)
    if quote_char then
      if c == "\\" then
        i = i + 1
      elseif c == quote_char then
        quote_char = nil
      end
    elseif c == '"' or c == "'" then
      quote_char = c
    elseif visit(c, i) then
      return i
    end
    i = i + 1
  end
  return nil
end

-- The index of the "}" that balances a "{" whose body starts at i.
local function brace_close(s, i)
  local depth = 1
  for j = i, #s do
    local c = s:byte(j)
    if c == 123 then
      depth = depth + 1
    elseif c == 125 then
      depth = depth - 1
      if depth == 0 then return j end
    end
  end
  return nil
end

local FORMAT = "^%%?[%-+ 0#]*%d*%.?%d*[dixXsfeEgGoc]$"
-- Longer than any conversion string.format accepts; a longer text is not
-- matched at all, since FORMAT's runs of digits go back over one another.
local FORMAT_MAX = 32

-- The slot body as expression and format ("%" added), or the body alone.
-- Without anywhere, the format follows the rightmost ":" at depth 0 outside
-- quoted strings; with it, the last ":" of the body.
local function split_format(body, anywhere)
  local at
  if anywhere then
    -- Anchored, the pattern is tried once: linear in the body's length.
    at = body:match("^.*():")
  else
    local depth = 0
    scan_unquoted(body, 1, function(c, j)
      if c == "(" or c == "[" or c == "{" then
        depth = depth + 1
      elseif c == ")" or c == "]" or c == "}" then
        depth = depth - 1
      elseif c == ":" and depth == 0 then
        at = j
      end
    end)
  end
  if at then
    local spec = body:sub(at + 1)
    if #spec <= FORMAT_MAX and spec:match(FORMAT) then
      if spec:sub(1, 1) ~= "%" then spec = "%" .. spec end
      return body:sub(1, at - 1), spec
    end
  end
  return body, nil
end

-- A slot as it was typed, short enough to head a message.
local function slot_name(typed)
  if #typed > 60 then typed = typed:sub(1, 57) .. "..." end
  return "'" .. typed .. "'"
end

-- The reason a slot failed, headed by the slot as typed unless the reason
-- already begins with it. A position in the slot's own code or in this
-- library is dropped: neither is text the user wrote.
local function slot_failure(typed, e)
  local reason = tostring(e):gsub("^slot:%d+: ", "", 1):gsub("^tq_lua_lib:%d+: ", "", 1)
  local name = slot_name(typed)
  if reason:sub(1, #name) == name then return reason end
  return "in " .. name .. ": " .. reason
end

-- A function of the environment giving the value of the Lua expression
-- code, or nil and the reason it does not compile. Each slot is a chunk of
-- its own, so no number of slots nests the compiler and no slot's text can
-- reach into another's.
local function slot_reader(code)
  return load("local _ENV = ... return (" .. code .. "\n)", "=slot", "t")
end

local function slot_text(slot, env)
  local v = slot.read(env)
  if slot.spec then return format(slot.spec, v) end
  return tq.str(v)
end

-- The filler of pieces, which are literal texts and slots ({typed = the
-- slot as written, read = a function of the environment, spec = a format
-- or nil}). A failing slot ends the filling with the slot named as typed.
local function template_filler(pieces)
  return function(env)
    local out = {}
    for k = 1, #pieces do
      local piece = pieces[k]
      if type(piece) == "string" then
        out[k] = piece
      else
        local ok, text = pcall(slot_text, piece, env)
        if not ok then
          pass_signal(text)
          error(slot_failure(piece.typed, text), 0)
        end
        out[k] = text
      end
    end
    return concat(out)
  end
end

-- A slot of Lua code, or nil and the template's message when the code
-- does not compile; readers caches one reader per code of a template.
local function code_slot(readers, code, spec, typed)
  local read, err = readers[code]
  if not read then
    read, err = slot_reader(code)
    if not read then return nil, "template: " .. slot_failure(typed, err) end
    readers[code] = read
  end
  return {typed = typed, read = read, spec = spec}
end

local templates = {}

-- The compiled template of s, or nil and the message.
local function compile_template(s)
  local compiled = templates[s]
  if compiled then return compiled end
  local pieces, readers, i = {}, {}, 1
  while true do
    local open = s:find("${", i, true)
    if not open then
      if i <= #s then pieces[#pieces + 1] = s:sub(i) end
      break
    end
    if open > i then pieces[#pieces + 1] = s:sub(i, open - 1) end
    local close = brace_close(s, open + 2)
    if not close then return nil, "template: unclosed ${ in " .. s end
    local expr, spec = split_format(s:sub(open + 2, close - 1), false)
    local slot, err = code_slot(readers, expr, spec, s:sub(open, close))
    if not slot then return nil, err end
    pieces[#pieces + 1] = slot
    i = close + 1
  end
  compiled = template_filler(pieces)
  templates[s] = compiled
  return compiled
end

function tq.template(s)
  local compiled, err = compile_template(s)
  if not compiled then error(err, 2) end
  return compiled
end

-- The template filled from the calling function's locals and upvalues,
-- then the globals.
function F(s)
  local fill, err = compile_template(s)
  if not fill then error(err, 2) end
  local env = {}
  local info = luadebug.getinfo(2, "f")
  if info and info.func then
    local k = 1
    while true do
      local name, value = luadebug.getupvalue(info.func, k)
      if not name then break end
      if name ~= "_ENV" then env[name] = value end
      k = k + 1
    end
  end
  local k = 1
  while true do
    local name, value = luadebug.getlocal(2, k)
    if not name then break end
    if name:sub(1, 1) ~= "(" then env[name] = value end
    k = k + 1
  end
  return fill(setmetatable(env, {__index = G}))
end

---------------------------------------------------------------- shell notation

-- The end of the brackets "[[", "[=[", ... that open at i, their closing
-- brackets included (the end of text when they are not closed), or nil when
-- no long brackets open there.
local function long_bracket_end(text, i)
  local level = text:match("^%[(=*)%[", i)
  if not level then return nil end
  local close = text:find("]" .. level .. "]", i + #level + 2, true)
  return close and close + #level + 1 or #text
end

-- The last index of the Lua string literal or comment that starts at i, or
-- nil when none starts there: quoted strings (a backslash escapes the next
-- character), long brackets of any level, "--" comments to the end of the
-- line and "--[[" comments to their brackets. An unterminated one runs to
-- the end of the text.
local function literal_end(text, i)
  local c = text:sub(i, i)
  if c == '"' or c == "'" then
    local stop, j = c == '"' and '[\\"]' or "[\\']", i + 1
    while true do
      local k = text:find(stop, j)
      if not k then return #text end
      if text:sub(k, k) ~= "\\" then return k end
      j = k + 2
    end
  end
  if c == "[" then return long_bracket_end(text, i) end
  if c == "-" and text:sub(i + 1, i + 1) == "-" then
    return long_bracket_end(text, i + 2) or (text:find("\n", i + 2, true) or #text + 1) - 1
  end
  return nil
end

-- Applies convert to the stretches of text outside string literals and
-- comments; those are kept as written.
local function outside_literals(text, convert)
  local out, i, start = {}, 1, 1
  while true do
    i = text:find("[\"'%[%-]", i)
    if not i then break end
    local stop = literal_end(text, i)
    if stop then
      out[#out + 1] = convert(text:sub(start, i - 1))
      out[#out + 1] = text:sub(i, stop)
      start = stop + 1
      i = start
    else
      i = i + 1
    end
  end
  out[#out + 1] = convert(text:sub(start))
  return concat(out)
end

-- The number a "$" word of hex digits spells ($A00000, $FFF00100); false
-- when it is too large for a 32-bit address (so it is refused rather than
-- wrapped); nil when the word is not made of hex digits.
local function hex_number(word)
  if not word:match("^%x+$") then return nil end
  local digits = word:match("^0*(.*)$")
  if #digits > 8 then return false end
  return tonumber(digits ~= "" and digits or "0", 16)
end

-- What the "$" word names, decided once against env, the environment the
-- code that holds the word runs in: an alias ("alias" and its path), else a
-- variable that exists, false included ("variable" and its value), else a
-- hex number ("number" and its value); nil and the reason otherwise. So a
-- variable named with the letters a-f is not read as a number, while the
-- registers' aliases ($a0, $d0) win over both.
local function dollar_meaning(env, word)
  local path = tq._alias(word)
  if path then return "alias", path end
  if word:match("^[%a_]") then
    local v = env[word]
    if v ~= nil then return "variable", v end
  end
  local n = hex_number(word)
  if n then return "number", n end
  if n == false then return nil, "'$" .. word .. "' is too large for a 32-bit address" end
  return nil, "'$" .. word .. "' is not an alias, a variable or a hex number"
end

local path_readers = {}

-- The value of path text read as a Lua expression of the globals (an alias's
-- path, perhaps with further steps); compiled once per text.
local function read_path(path)
  local read = path_readers[path]
  if not read then
    local err
    read, err = load("return " .. path, "=alias", "t", G)
    if not read then error(err, 0) end
    path_readers[path] = read
  end
  return read()
end

-- The value of a "$" word and the ".name" and "[...]" steps after it, read
-- once against env; typed is the text as written, for the messages.
local function dollar_value(env, word, steps, typed)
  local kind, v = dollar_meaning(env, word)
  if not kind then error(v, 0) end
  if kind == "number" then
    if steps ~= "" then error("bad path after '$" .. word .. "'", 0) end
    return v
  end
  local r
  if kind == "alias" then
    r = read_path(v .. steps)
  elseif steps == "" then
    r = v
  else
    local f, err = load("return (...)" .. steps, "=stdin", "t", G)
    if not f then error(err, 0) end
    r = f(v)
  end
  if r == nil then error("'" .. typed .. "' names nothing", 0) end
  return r
end

local function notation_outside(s)
  s = s:gsub("%$([%w_]+)", function(word)
    if word:match("^[%a_]") then return 'tq._dref(_ENV, "' .. word .. '")' end
    -- No alias or variable begins with a digit: a number or nothing, now.
    local kind, v = dollar_meaning(G, word)
    if kind ~= "number" then error(v, 0) end
    return tostring(v)
  end)
  s = s:gsub("&&", " and ")
  s = s:gsub("||", " or ")
  s = s:gsub("!=", "~=")
  s = s:gsub("!", " not ")
  return s
end

local function shell_notation(text)
  return outside_literals(text, notation_outside)
end

function tq._dref(env, name)
  return dollar_value(env, name, "", "$" .. name)
end

function tq._dtext(env, name)
  local kind, v = dollar_meaning(env, name)
  if kind == "alias" then
    local ok, text = pcall(tq.fmt, v)
    if ok then return text end
    pass_signal(text)
    return tq.str(read_path(v))
  end
  if kind == "number" then return "$" .. name end  -- an address, as typed
  if not kind then error(v, 0) end
  if (name == "value" or name == "addr") and mathtype(v) == "integer" then
    return format("0x%x", v)
  end
  return tq.str(v)
end

---------------------------------------------------------------- conditions

local conditions = {}

function tq.condition(text)
  local compiled = conditions[text]
  if compiled then return compiled end
  local ok, source = pcall(shell_notation, text)
  if not ok then
    pass_signal(source)
    return nil, source
  end
  local f, err = load("return (" .. source .. ")", "=condition", "t", G)
  if not f then return nil, err end
  conditions[text] = f
  return f
end

function tq.condition_true(v)
  return not (v == nil or v == false or v == 0 or v == none)
end

---------------------------------------------------------------- shell templates

-- A tree path written bare in a slot: shown as the tree presents it.
local function bare_path(expr)
  local first = expr:match("^([%a_][%w_]*)[%w_%.%[%]]*$")
  if not first or not (expr:find(".", 1, true) or expr:find("[", 1, true)) then
    return false
  end
  if rawget(G, first) ~= nil then return false end
  local ok, err = pcall(tq.node, first)
  if not ok then pass_signal(err) end
  return ok
end

-- A slot that reads a fixed function of the environment and the name.
local function name_slot(typed, read, name)
  return {typed = typed, read = function(env) return read(env, name) end}
end

local shell_templates = {}

-- The compiled shell template of text, or nil and the message.
local function compile_shell_template(text)
  local compiled = shell_templates[text]
  if compiled then return compiled end
  local pieces, readers, i, n, start = {}, {}, 1, #text, 1
  while i <= n do
    if text:sub(i, i) ~= "$" then
      i = i + 1
    else
      local after = text:sub(i + 1, i + 1)
      local name = text:match("^[%a_][%w_]*", i + 1)
      if after == "{" then
        local close = brace_close(text, i + 2)
        if not close then return nil, "template: unclosed ${ in " .. text end
        local typed = text:sub(i, close)
        local expr, spec = split_format(text:sub(i + 2, close - 1), true)
        expr = trim(expr)
        local dollar = not spec and expr:match("^%$([%w_]+)$")
        local slot, err
        if dollar then
          slot = name_slot(typed, tq._dtext, dollar)
        elseif not spec and (expr == "value" or expr == "addr") then
          slot = name_slot(typed, tq._dtext, expr)
        elseif not spec and bare_path(expr) then
          slot = name_slot(typed, function(_, path) return tq.fmt(path) end, expr)
        else
          local ok, code = pcall(shell_notation, expr)
          if not ok then
            pass_signal(code)
            return nil, slot_failure(typed, code)
          end
          slot, err = code_slot(readers, code, spec, typed)
          if not slot then return nil, err end
        end
        if i > start then pieces[#pieces + 1] = text:sub(start, i - 1) end
        pieces[#pieces + 1] = slot
        i = close + 1
        start = i
      elseif name then
        if i > start then pieces[#pieces + 1] = text:sub(start, i - 1) end
        pieces[#pieces + 1] = name_slot("$" .. name, tq._dtext, name)
        i = i + 1 + #name
        start = i
      else
        i = i + 1
      end
    end
  end
  if start <= n then pieces[#pieces + 1] = text:sub(start) end
  compiled = template_filler(pieces)
  shell_templates[text] = compiled
  return compiled
end

function tq.shell_template(text)
  local compiled, err = compile_shell_template(text)
  if not compiled then error(err, 0) end
  return compiled
end

function tq.expand(text, bindings)
  local b = bindings or {}
  local env = setmetatable({}, {__index = function(_, k)
    local v = b[k]
    if v ~= nil then return v end
    return G[k]
  end})
  local ok, r = pcall(function() return tq.shell_template(text)(env) end)
  if ok then return r end
  pass_signal(r)
  return tostring(r)
end

---------------------------------------------------------------- command lines

-- The line before its first "#" or "--" that starts the line or follows
-- white space outside quoted strings, trimmed; the line itself without one.
local function strip_comment(line)
  local at = scan_unquoted(line, 1, function(c, i)
    return (c == "#" or (c == "-" and line:sub(i + 1, i + 1) == "-")) and
        (i == 1 or line:sub(i - 1, i - 1):match("%s") ~= nil)
  end)
  return at and trim(line:sub(1, at - 1)) or line
end

-- The index of the "]" (or ")") that closes the bracket at i, counting
-- brackets outside quoted strings.
local function bracket_close(s, i, open, close)
  local depth = 0
  return scan_unquoted(s, i, function(c)
    if c == open then
      depth = depth + 1
    elseif c == close then
      depth = depth - 1
      return depth == 0
    end
  end)
end

local function compile_expression(text)
  local f, err = load("return (" .. shell_notation(text) .. ")", "=stdin", "t", G)
  if not f then error(err, 0) end
  return f
end

-- ".name" and "[...]" steps from pos: their path text and the position
-- after them, or nil when a step is malformed.
local function scan_continuation(s, pos, evaluate)
  local parts = {}
  while true do
    local c = s:sub(pos, pos)
    if c == "." then
      local name, after = s:match("^([%a_][%w_]*)()", pos + 1)
      if not name then return nil end
      parts[#parts + 1] = "." .. name
      pos = after
    elseif c == "[" then
      local close = bracket_close(s, pos, "[", "]")
      if not close then return nil end
      local content = trim(s:sub(pos + 1, close - 1))
      if evaluate and not content:match("^%d+$") and not content:match('^"[^"]*"$') then
        local v = compile_expression(content)()
        if mathtype(v) == "integer" then
          content = tostring(v)
        elseif type(v) == "string" then
          content = format("%q", v)
        else
          error("index '" .. content .. "' is not an integer or a key", 0)
        end
      end
      parts[#parts + 1] = "[" .. content .. "]"
      pos = close + 1
    else
      return concat(parts), pos
    end
  end
end

-- The global of that name without raising (the tree fallback may).
local function global_value(name)
  local ok, v = pcall(function() return G[name] end)
  if ok then return v end
  pass_signal(v)
  return nil
end

-- The tree path a command line dispatches to and the position after it.
local function command_head(line, evaluate)
  if line:sub(1, 1) == "$" then
    local name, pos = line:match("^([%a_][%w_]*)()", 2)
    if not name then return nil end
    local continuation, after = scan_continuation(line, pos, evaluate)
    if not continuation then return nil end
    local base = tq._alias(name)
    if not base then
      local g = global_value(name)
      if not tq.is_node(g) then return nil end
      base = tq.path(g)
    end
    return base .. continuation, after
  end
  local name, pos = line:match("^([%a_][%w_]*)()")
  if not name or rawget(G, name) ~= nil then return nil end
  local continuation, after = scan_continuation(line, pos, evaluate)
  if not continuation then return nil end
  local path = name .. continuation
  if tq._kind(path) then return path, after end
  if continuation == "" then
    local target = tq._command(name)
    if target then return target, after end
  end
  return nil
end

local function classify(text)
  local line = trim(text)
  if line:find("\n", 1, true) then return "lua" end
  local stripped = strip_comment(line)
  if stripped ~= line then
    return stripped ~= "" and classify(stripped) == "command" and "command" or "lua"
  end
  local path, pos = command_head(line, false)
  if not path then return "lua" end
  local rest = trim(line:sub(pos))
  if rest == "" or rest == "=" or (rest:sub(1, 1) == "=" and rest:sub(2, 2) ~= "=") then
    return "command"
  end
  if tq._kind(path) == "method" and not rest:match("^[(:]") then return "command" end
  return "lua"
end

function tq.classify(text)
  local ok, r = pcall(classify, text)
  if ok then return r end
  pass_signal(r)
  return "lua"
end

local KEYWORDS = {}
for word in ("and break do else elseif end false for function goto if in local nil not or " ..
    "repeat return then true until while"):gmatch("%a+") do
  KEYWORDS[word] = true
end
-- The tokens that open and close blocks and brackets ("while" and "for"
-- open their blocks with "do").
local OPENS = {["do"] = true, ["function"] = true, ["if"] = true, ["repeat"] = true,
               ["("] = true, ["["] = true, ["{"] = true}
local CLOSES = {["end"] = true, ["until"] = true, [")"] = true, ["]"] = true, ["}"] = true}

-- Keeps the stack of open blocks and brackets up to date with token.
local function nest(open, token)
  if OPENS[token] then
    open[#open + 1] = token
  elseif CLOSES[token] then
    open[#open] = nil
  end
end

-- The last index of the numeral that starts at i, read as Lua's lexer reads
-- one: letters, digits, dots, and a sign after an exponent mark.
local function numeral_end(text, i)
  local exponent = text:match("^0[xX]", i) and "[pP]" or "[eE]"
  local j = i
  while true do
    local c = text:sub(j, j)
    if c:match(exponent) and text:sub(j + 1, j + 1):match("[+-]") then
      j = j + 2
    elseif c:match("[%w_.]") then
      j = j + 1
    else
      return j - 1
    end
  end
end

-- The identifiers the Lua text itself uses as names (declares as locals,
-- loop variables or parameters, assigns or reads), as a set; not those in
-- strings, comments, numerals or "$" words, fields (t.x, t:x), labels, nor
-- the keys of table constructors ({x = 1}).
local function chunk_names(text)
  local names, blocks, prev, i, n = {}, {}, "", 1, #text
  while i <= n do
    local c = text:sub(i, i)
    local stop = literal_end(text, i)
    if stop then
      prev, i = "literal", stop + 1
    elseif c:match("%s") then
      i = i + 1
    elseif c:match("%d") or (c == "." and text:sub(i + 1, i + 1):match("%d")) then
      prev, i = "number", numeral_end(text, i) + 1
    elseif c == "$" then
      prev, i = "$", (text:match("^%$[%w_]*()", i))
    elseif c:match("[%a_]") then
      local word, after = text:match("^([%a_][%w_]*)()", i)
      if KEYWORDS[word] then
        nest(blocks, word)
      elseif prev ~= "." and prev ~= ":" and prev ~= "::" and prev ~= "goto" then
        local key = blocks[#blocks] == "{" and (prev == "{" or prev == "," or prev == ";") and
            text:match("^%s*=[^=]", after)
        if not key then names[word] = true end
      end
      prev, i = word, after
    else
      local op = text:match("^%.%.?%.?", i) or text:match("^::", i) or c
      nest(blocks, op)
      prev, i = op, i + #op
    end
  end
  return names
end

-- A Lua line with each "$" word outside literals and comments decided once,
-- when the line is read: an alias as its path; a name the line itself uses
-- as the bare name, so Lua's scoping finds the local, loop variable,
-- parameter or global it means when the word is evaluated; else a global
-- that exists as a read of that global; else a hex word as its number. Any
-- other word fails the line, and so does a hex word with a path step glued
-- to it ($FF.5 would read as 255.5), as it does as an argument.
local function dollars_to_code(text)
  local names
  return outside_literals(text, function(s)
    return (s:gsub("%$([%w_]+)()", function(word, after)
      local path = tq._alias(word)
      if path then return path end
      names = names or chunk_names(text)
      if names[word] then return word end
      local kind, v = dollar_meaning(G, word)
      if kind == "variable" then return '_ENV["' .. word .. '"]' end
      if kind == "number" then
        if s:find("^[.[]", after) then error("bad path after '$" .. word .. "'", 0) end
        return tostring(v)
      end
      error(v, 0)
    end))
  end)
end

local function expand_double_quoted(body)
  local out, j, n = {}, 1, #body
  while j <= n do
    local c = body:sub(j, j)
    if c == "\\" and j < n then
      local e = body:sub(j + 1, j + 1)
      if e == "n" then
        out[#out + 1] = "\n"
      elseif e == "t" then
        out[#out + 1] = "\t"
      elseif e == "r" then
        out[#out + 1] = "\r"
      elseif e == "$" then
        out[#out + 1] = '${"$"}'  -- a slot giving the dollar itself
      else
        out[#out + 1] = e
      end
      j = j + 2
    elseif c == "$" and body:sub(j + 1, j + 1) == "{" then
      -- A slot is Lua: its escapes are its own.
      local close = brace_close(body, j + 2) or n
      out[#out + 1] = body:sub(j, close)
      j = close + 1
    else
      out[#out + 1] = c
      j = j + 1
    end
  end
  return tq.shell_template(concat(out))(G)
end

local LEFT_QUOTE, RIGHT_QUOTE = "\u{201C}", "\u{201D}"

-- One argument value from pos, and the position after it. raw: a quoted
-- value is the text as typed (a template the method expands itself).
local function arg_value(s, pos, raw)
  local c = s:sub(pos, pos)
  if c == '"' then
    local j = pos + 1
    while true do
      local d = s:sub(j, j)
      if d == "" then error("unterminated string literal", 0) end
      if d == "\\" then
        j = j + 2
      elseif d == "$" and s:sub(j + 1, j + 1) == "{" then
        local close = brace_close(s, j + 2)
        if not close then error("unterminated string literal", 0) end
        j = close + 1
      elseif d == '"' then
        break
      else
        j = j + 1
      end
    end
    local body = s:sub(pos + 1, j - 1)
    return raw and body or expand_double_quoted(body), j + 1
  end
  if s:sub(pos, pos + #LEFT_QUOTE - 1) == LEFT_QUOTE then
    local from = pos + #LEFT_QUOTE
    local close = s:find(RIGHT_QUOTE, from, true)
    if not close then error("unterminated curly-quoted string", 0) end
    local body = s:sub(from, close - 1)
    return raw and body or expand_double_quoted(body), close + #RIGHT_QUOTE
  end
  if c == "'" then
    local j, out = pos + 1, {}
    while true do
      local d = s:sub(j, j)
      if d == "" then error("unterminated raw string", 0) end
      if d == "\\" and s:sub(j + 1, j + 1) == "'" then
        out[#out + 1] = "'"
        j = j + 2
      elseif d == "'" then
        break
      else
        out[#out + 1] = d
        j = j + 1
      end
    end
    return concat(out), j + 1
  end
  if c == "(" then
    local close = bracket_close(s, pos, "(", ")")
    if not close then error("expected ')' after expression argument", 0) end
    return (compile_expression(s:sub(pos + 1, close - 1))()), close + 1
  end
  if c == "$" then
    -- A name, or hex digits: $4002EC, $FFF00100 as the prompt and
    -- disassembly print addresses.
    local word, after = s:match("^([%w_]+)()", pos + 1)
    if not word or not (word:match("^[%a_]") or word:match("^%x+$")) then
      error("expected a name after '$'", 0)
    end
    local continuation, next_pos = scan_continuation(s, after, true)
    if not continuation then error("bad path after '$" .. word .. "'", 0) end
    -- Standing for nothing, it would quietly drop the argument.
    return dollar_value(G, word, continuation, s:sub(pos, next_pos - 1)), next_pos
  end
  local out, j, n = {}, pos, #s
  while j <= n do
    local d = s:sub(j, j)
    if d:match("%s") then break end
    if d == "\\" and j < n then
      out[#out + 1] = s:sub(j + 1, j + 1)
      j = j + 2
    else
      out[#out + 1] = d
      j = j + 1
    end
  end
  local word = concat(out)
  if word == "true" then return true, j end
  if word == "false" then return false, j end
  if word == "none" then return nil, j end
  if word:match("^[%-+%d]") then
    local v = tq._literal(word)
    if v ~= nil then return v, j end
  end
  return word, j
end

local function run_command(path, rest)
  local positional, count, named, any_named = {}, 0, {}, false
  local pos, n = 1, #rest
  while true do
    pos = rest:find("%S", pos)
    if not pos then break end
    local name, after = rest:match("^([%a_][%w_]*)=()", pos)
    if name and rest:sub(after, after) == "=" then name = nil end
    if name then
      if after > n or rest:sub(after, after):match("%s") then
        error("empty value for argument '" .. name .. "' (omit the argument instead)", 0)
      end
      local v
      v, pos = arg_value(rest, after, tq._template_slot(path, -1, name))
      if v == nil then v = none end
      named[name] = v
      any_named = true
    else
      if any_named then error("positional argument after named argument", 0) end
      count = count + 1
      positional[count], pos = arg_value(rest, pos, tq._template_slot(path, count - 1))
    end
  end
  if tq._kind(path) ~= "method" then
    if count == 0 and not any_named then return tq._show(path) end
    error("'" .. path .. "' is not a method (it takes no arguments)", 0)
  end
  if any_named then
    count = count + 1
    positional[count] = named
  end
  return tq._call_show(path, table.unpack(positional, 1, count))
end

local function run_assign(path, right)
  right = trim(right)
  if right == "" then error("expected a value after '='", 0) end
  local value
  local word = right:match("^[%a_][%w_]*$")
  local kind = word and tq._kind(word)
  if word and word ~= "true" and word ~= "false" and word ~= "nil" and
      rawget(G, word) == nil and kind ~= "object" and kind ~= "child" then
    value = word  -- an enum label such as turbo
  else
    local f = load("return (" .. shell_notation(right) .. ")", "=stdin", "t", G)
    if f then
      value = f()
    else
      value = tq._literal(right)
      if value == nil then error("cannot read '" .. right .. "' as a value", 0) end
    end
  end
  local store, err = load(path .. " = ...", "=stdin", "t", G)
  if not store then error(err, 0) end
  store(value)
end

function tq.shell_line(text)
  local line = trim(text)
  if line == "" then return end
  if tq.classify(line) == "command" then
    line = strip_comment(line)
    local path, pos = command_head(line, true)
    if not path then error("unknown command or path '" .. line .. "'", 0) end
    local rest = trim(line:sub(pos))
    if rest == "" then
      if tq._kind(path) == "method" then return tq._call_show(path) end
      return tq._show(path)
    end
    if rest:sub(1, 1) == "=" then return run_assign(path, rest:sub(2)) end
    return run_command(path, rest)
  end
  local word = line:match("^[%a_][%w_]*$")
  if word then
    local g = rawget(G, word)
    if type(g) == "function" then return g() end
    if g == nil then error("unknown command or name '" .. word .. "'", 0) end
  end
  local source = dollars_to_code(line)
  local f = load("return " .. source, "=stdin", "t", G)
  if f then return tq._print_values(f()) end
  local chunk, err = load(source, "=stdin", "t", G)
  if not chunk then error(err, 0) end
  chunk()
end

function tq.needs_continuation(text)
  if trim(text) == "" or tq.classify(text) == "command" then return false end
  -- A "$" word that names nothing ends the text: running it says why.
  local ok, source = pcall(dollars_to_code, text)
  if not ok then
    pass_signal(source)
    return false
  end
  if load("return " .. source, "=stdin", "t", G) then return false end
  local f, err = load(source, "=stdin", "t", G)
  if f then return false end
  return type(err) == "string" and err:sub(-5) == "<eof>"
end
)lua";
const size_t tq_lua_lib_size = sizeof tq_lua_lib - 1;
