-- A module of the demo, required by the entry script as "game.hello".
local hello = {}

function hello.greeting(who)
    return string.format("hello from %s (%s)", who, _VERSION)
end

return hello
