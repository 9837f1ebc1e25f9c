# A valence a system function does not have is VALENCE ERROR, shown with the statement as
# other errors are.
CLEAR WS
      ⎕TF 'X'
VALENCE ERROR
»      ⎕TF 'X'
»      ^
      2 ⎕CR 'F'
VALENCE ERROR
»      2 ⎕CR 'F'
»      ^ ^
      2 ⎕DL 1
VALENCE ERROR
»      2 ⎕DL 1
»      ^ ^
      ⎕AT 'X'
VALENCE ERROR
»      ⎕AT 'X'
»      ^
