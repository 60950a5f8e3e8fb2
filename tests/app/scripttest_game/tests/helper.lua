-- A module of the test folder, required as "tests.helper".
local helper = {}

function helper.twice(x) return 2 * x end

return helper
