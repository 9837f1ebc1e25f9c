# Values and ranges through processor 145, headless: scroll bars, entry and combo limits, sliders
# and their scales, progress bars, a dialog's own scroll bars, dates, times and month calendars.
CLEAR WS
      145 ⎕SVO 'G'
1
      ⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'
WAIT
      ⎕FX 'R←REQ X' 'G←X' 'R←G'
REQ
      ⎕FX 'R←W GET K' 'R←REQ ''AplGetProperty'' W K 0' 'R←(1+∨/0≠2↑R)⊃(4⊃3⊃R)(2↑R)'
GET
      ⎕FX 'R←W SET KV' 'R←2↑REQ ''AplSetProperty'' W (1⊃KV) (2⊃KV)'
SET
      ⎕FX 'R←D MAKE CS' 'R←2⊃REQ ''AplCreateControl'' D (1⊃CS) (2⊃CS) 0'
MAKE
      WAIT
      D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible sizeborder min max' 0
      ⍝ Scroll bar LIMITS and SELECTION: the control keeps the position inside the range.
      S←D MAKE 'scroll bar' ''
      S SET 'LIMITS' (0 100)
0 0
      S GET 'LIMITS'
0 100
      S SET 'SELECTION' 40
0 0
      S GET 'SELECTION'
40
      S SET 'SELECTION' 150
0 0
      S GET 'SELECTION'
100
      S SET 'LIMITS' (1 2 3)
0 4
      S SET 'SELECTION' 1.5
0 4
      ⍝ Entry field and combo box LIMITS: the text length; the combo box's reads empty.
      E←D MAKE 'entry field' ''
      E SET 'LIMITS' 5
0 0
      E GET 'LIMITS'
5
      E SET 'DATA' 'abcdefgh'
0 0
      E SET 'LIMITS' ¯1
0 4
      C←D MAKE 'combo box' 'dropdown'
      C SET 'LIMITS' 3
0 0
      ⍴C GET 'LIMITS'
0
      ⍝ Slider: CONTROL DATA (ticks and spacing of both scales) sets the range; SCALE picks one.
      R←D MAKE 'slider' ''
      R SET 'CONTROL DATA' (11 10 5 20)
0 0
      R GET 'CONTROL DATA'
11 10 5 20
      R SET 'SELECTION' 7
0 0
      R GET 'SELECTION'
7
      R SET 'SELECTION' 99
0 0
      R GET 'SELECTION'
10
      R SET 'SELECTION' (⍳0)
0 0
      R GET 'SELECTION'
10
      R GET 'SCALE'
1
      R SET 'SCALE' 2
0 0
      R GET 'SCALE'
2
      R GET 'SELECTION'
5
      R SET 'SCALE' 3
0 4
      R SET 'CONTROL DATA' (11 10 5)
0 4
      R SET 'CONTROL DATA' (0 10 5 20)
0 4
      ⍝ Progress bar LIMITS and SELECTION; an empty value changes nothing, two numbers are refused.
      P←D MAKE 'progress bar' ''
      P SET 'LIMITS' (0 200)
0 0
      P GET 'LIMITS'
0 200
      P SET 'SELECTION' 50
0 0
      P GET 'SELECTION'
50
      P SET 'SELECTION' (⍳0)
0 0
      P GET 'SELECTION'
50
      P SET 'SELECTION' (2 3)
0 4
      ⍝ A dialog's own scroll bars.
      D SET 'VERTICAL LIMITS' (0 100)
0 0
      D GET 'VERTICAL LIMITS'
0 100
      D SET 'VERTICAL SELECTION' 150
0 0
      D GET 'VERTICAL SELECTION'
100
      D SET 'HORIZONTAL LIMITS' (0 0)
0 0
      D GET 'HORIZONTAL LIMITS'
0 0
      D SET 'HORIZONTAL SELECTION' 'x'
0 4
      ⍝ Date, time and month calendar DATA; dates that do not exist are refused.
      T←D MAKE 'date' ''
      T SET 'DATA' (2024 2 29)
0 0
      T GET 'DATA'
2024 2 29
      T SET 'DATA' (2023 2 29)
0 4
      T SET 'DATA' (2024 13 1)
0 4
      T SET 'DATA' (2024 1)
0 4
      T GET 'DATA'
2024 2 29
      H←D MAKE 'time' ''
      H SET 'DATA' (23 59 58 0)
0 0
      3↑H GET 'DATA'
23 59 58
      H SET 'DATA' (24 0 0 0)
0 4
      M←D MAKE 'month' ''
      M SET 'DATA' (2024 1 5)
0 0
      M GET 'DATA'
2024 1 5
      N←D MAKE 'month' 'multiplesel'
      N SET 'DATA' (2 3⍴2024 1 5 2024 1 9)
0 0
      N GET 'DATA'
2024 1 5
2024 1 9
      N SET 'DATA' (2024 1 5)
0 4
      ⍝ A date picker with a check box: unchecked, it holds no date.
      K←D MAKE 'date' 'checkbox'
      K SET 'DATA' (2020 6 1)
0 0
      K GET 'STATE CHECKED'
1
      K SET 'STATE CHECKED' 0
0 0
      K GET 'DATA'
0 4
      K SET 'STATE CHECKED' 1
0 0
      ⍝ Checked again, the control shows today's date.
      (K GET 'DATA')≡3↑⎕TS
1
