CLEAR WS
      ⍝ Grade: stable, both directions, reals, matrices by rows, collating sequences, ⎕IO 0.
      ⍋3 1 2
2 3 1
      ⍒3 1 2
1 3 2
      ⍋2 1 2 1
2 4 1 3
      ⍒2 1 2 1
1 3 2 4
      ⍋0 1 0 1 1
1 3 2 4 5
      ⍒0 1 0 1 1
2 4 5 1 3
      ⍋¯2.5 3 0 ¯7
4 1 3 2
      ⍒¯2.5 3 0 ¯7
2 3 1 4
      ⍒¯5 0 5
3 2 1
      ⍋0.5 ¯0 0 ¯0 ¯0.5
5 2 3 4 1
      ⍋⊃(1 2)(1 1)(0 9)
3 2 1
      'cab'⍋'abc'
3 1 2
      'ab'⍋'xbay'
3 2 1 4
      X←⊃'abc' 'ABC'
      X⍋⊃'Ab' 'aB'
2 1
      X⍒⊃'bA' 'Ba' 'ab' 'Ab'
2 1 4 3
      ⎕IO←0
      ⍋3 1 2
1 2 0
      ⍒2 1 2 1
0 2 1 3
      )OFF
