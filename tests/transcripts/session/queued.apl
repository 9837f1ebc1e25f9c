# args: -input "'1 2+3' 'X←''it''''s''' 'X'"
# Lines queued by -input run before the session reads its own input, without prompts.
CLEAR WS
4 5
it's
      'typed'
typed
